#include "updater/file_replacement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string sep(1, platform::path_separator());
const bool windows = platform::path_separator() == '\\';
constexpr const char* kRelease = "update_temp/velmora_release";

// An installation as the updater meets it: the installation folder "inst",
// the updater's working folder "inst/updater" in it, and the extracted
// release in "inst/updater/update_temp/velmora_release".
class FileReplacementTest : public testing::Test {
 protected:
  ~FileReplacementTest() override {
    // The test folder's own cleanup cannot reach into very deep trees.
    try {
      platform::delete_tree((dir_.path() / "inst").string());
    } catch (const platform::FileError&) {
    }
  }

  fs::path inst() const { return dir_.path() / "inst"; }
  fs::path work() const { return inst() / "updater"; }
  fs::path release() const { return work() / kRelease; }

  // Everything under the installation folder, by '/'-separated path.
  Tree snapshot() const {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(inst()); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string path = it->path().lexically_relative(inst()).generic_string();
      if (it->is_symlink()) {
        tree[path] = "<link>";
      } else if (it->is_directory()) {
        tree[path] = kFolder;
      } else {
        tree[path] = read_file(it->path());
      }
    }
    return tree;
  }

  void run() const {
    const ScopedWorkingDir in_work(work());
    replace_installation_files(kRelease);
  }

  // The path of the FileError that the run throws; fails the test when it
  // throws none.
  std::string failure_path() const {
    return testing_support::failure_path([this] { run(); });
  }

  TempDir dir_;
};

TEST_F(FileReplacementTest, InstallsTheReleaseAndSweepsWhatItNoLongerHolds) {
  lay_out(inst(), {
                      {"main.exe", "old main"},
                      {"config.ini", "user config"},
                      {"a.txt", "old a"},
                      {"data/b.txt", "old b"},
                      {"data/token.txt", "user token"},
                      {"data/stale.txt", "stale"},
                      {"data/master.zip", "not the archive"},
                      {"master.zip", "not the archive either"},
                      {"old/gone.txt", "gone"},
                      {"empty_before", kFolder},
                      {"deep/nested/updater.exe", "protected"},
                      // The updater's own folder.
                      {"updater/updater.exe", "the updater"},
                      {"updater/master.zip", "the archive"},
                      {"updater/cacert.pem", "old bundle"},
                      {"updater/libcurl.dll", "library"},
                      {"updater/plugins/qt.dll", "plugin"},
                      {"updater/update_temp/beside.txt", "extracted beside the release"},
                      {"updater/update_temp/earlier/run.txt", "left by an earlier run"},
                  });
  lay_out(release(), {
                         {"main.exe", "new main"},
                         {"a.txt", "new a"},
                         {"config.ini", "release config"},
                         {"data/b.txt", "new b"},
                         {"new/deeper/c.txt", "new c"},
                         {"only_protected/token.txt", "release token"},
                         {"empty", kFolder},
                         {"updater/cacert.pem", "new bundle"},
                     });

  run();

  const std::string r = "updater/update_temp/velmora_release";
  EXPECT_EQ(snapshot(), (Tree{
                            {"main.exe", "new main"},
                            {"config.ini", "user config"},
                            {"a.txt", "new a"},
                            {"data", kFolder},
                            {"data/b.txt", "new b"},
                            {"data/token.txt", "user token"},
                            {"old", kFolder},
                            {"empty_before", kFolder},
                            {"deep", kFolder},
                            {"deep/nested", kFolder},
                            {"deep/nested/updater.exe", "protected"},
                            {"new", kFolder},
                            {"new/deeper", kFolder},
                            {"new/deeper/c.txt", "new c"},
                            {"updater", kFolder},
                            {"updater/updater.exe", "the updater"},
                            {"updater/master.zip", "the archive"},
                            {"updater/cacert.pem", "new bundle"},
                            {"updater/libcurl.dll", "library"},
                            {"updater/plugins", kFolder},
                            {"updater/plugins/qt.dll", "plugin"},
                            {"updater/update_temp", kFolder},
                            {"updater/update_temp/earlier", kFolder},
                            {r, kFolder},
                            {r + "/config.ini", "release config"},
                            {r + "/data", kFolder},
                            {r + "/new", kFolder},
                            {r + "/new/deeper", kFolder},
                            {r + "/only_protected", kFolder},
                            {r + "/only_protected/token.txt", "release token"},
                            {r + "/empty", kFolder},
                            {r + "/updater", kFolder},
                        }));
}

TEST_F(FileReplacementTest, RefusesAReleaseItCannotInstallAndChangesNothing) {
  const struct {
    std::string name;
    Tree release;  // below "updater/update_temp", beside the installation below
    std::string failing_path;
  } cases[] = {
      {"missing release", {{"other_name/a.txt", "new a"}}, kRelease},
      {"empty release", {{"velmora_release/sub", kFolder}}, kRelease},
      {"protected names only",
       {{"velmora_release/config.ini", "c"}, {"velmora_release/sub/token.txt", "t"}},
       kRelease},
      {"target is a folder",
       {{"velmora_release/a.txt", "new a"}, {"velmora_release/data", "a file where a folder is"}},
       "./../data"},
      {"a file on the way",
       {{"velmora_release/c.txt", "new c"}, {"velmora_release/a.txt/b.txt", "below a file"}},
       "./../a.txt"},
      {"target in the extraction folder",
       {{"velmora_release/a.txt", "new a"}, {"velmora_release/updater/update_temp/x.txt", "x"}},
       "./../updater" + sep + "update_temp"},
      {"target is the archive",
       {{"velmora_release/a.txt", "new a"}, {"velmora_release/updater/master.zip", "x"}},
       "./../updater" + sep + "master.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(inst());
    lay_out(inst(), {{"a.txt", "old a"},
                     {"data/b.txt", "old b"},
                     {"stale.txt", "stale"},
                     {"updater/master.zip", "the archive"},
                     {"updater/update_temp/beside.txt", "beside"}});
    lay_out(work() / "update_temp", c.release);
    const Tree before = snapshot();
    EXPECT_EQ(failure_path(), c.failing_path);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(FileReplacementTest, RefusesAReleaseWithAFolderItCannotList) {
  if (windows) GTEST_SKIP() << "no folder here that the owner cannot list";
  lay_out(inst(), {{"a.txt", "old a"}, {"far/x.txt", "installed"}});
  lay_out(release(), {{"a.txt", "new a"}});
  // A path longer than the system takes stops even root from listing it:
  // 27 + 20 * 201 characters stay below 4096, one more name does not.
  std::string deep;
  {
    const ScopedWorkingDir in_release(release());
    deep = in_deep_folder(20, [] { write_file(fs::path(std::string(200, 'u')) / "x.txt", "x"); });
  }
  const std::string unlistable = kRelease + sep + deep + sep + std::string(200, 'u');

  EXPECT_EQ(failure_path(), unlistable);
  EXPECT_EQ(read_file(inst() / "a.txt"), "old a");
  EXPECT_EQ(read_file(release() / "a.txt"), "new a");
  EXPECT_EQ(read_file(inst() / "far/x.txt"), "installed");
}

TEST_F(FileReplacementTest, AStaleFileThatCannotBeDeletedEndsTheRunNamingIt) {
  lay_out(inst(), {{"a.txt", "old a"}, {"updater/master.zip", "the archive"}});
  lay_out(release(), {{"a.txt", "new a"}});
  std::string stale;
  if (windows) {
    // Windows refuses to delete a read-only file.
    write_file(inst() / "locked.txt", "locked");
    fs::permissions(inst() / "locked.txt", fs::perms::owner_write | fs::perms::group_write |
                                                 fs::perms::others_write,
                    fs::perm_options::remove);
    stale = "./../locked.txt";
  } else {
    // Permissions do not stop root; a path longer than the system takes
    // does: "./../deep" and 20 names of 201 characters stay below 4096, the
    // file's name does not.
    fs::create_directories(inst() / "deep");
    const ScopedWorkingDir in_deep(inst() / "deep");
    const std::string name(200, 's');
    stale = "./../deep/" + in_deep_folder(20, [&] { write_file(name, "stale"); }) + sep + name;
  }

  EXPECT_EQ(failure_path(), stale);
  EXPECT_EQ(read_file(inst() / "a.txt"), "new a");  // installed before the sweep
  EXPECT_EQ(read_file(inst() / "updater/master.zip"), "the archive");
}

TEST_F(FileReplacementTest, ComparesNamesAsTheFileSystemDoes) {
  lay_out(inst(), {{"Data/File.txt", "old"}, {"Data/Token.TXT", "user token"}});
  lay_out(release(), {{"data/file.txt", "new"}});

  run();

  if (platform::file_names_ignore_case()) {
    // The installed file, whatever case it is stored in, survives the sweep;
    // so does the protected name in another case.
    EXPECT_EQ(read_file(inst() / "data/file.txt"), "new");
    EXPECT_EQ(read_file(inst() / "Data/Token.TXT"), "user token");
    EXPECT_EQ(std::distance(fs::directory_iterator(inst() / "Data"), fs::directory_iterator()), 2);
  } else {
    EXPECT_EQ(snapshot(), (Tree{{"Data", kFolder},
                                {"data", kFolder},
                                {"data/file.txt", "new"},
                                {"updater", kFolder},
                                {"updater/update_temp", kFolder},
                                {"updater/update_temp/velmora_release", kFolder},
                                {"updater/update_temp/velmora_release/data", kFolder}}));
  }
}

TEST_F(FileReplacementTest, TheSweepDoesNotEnterLinksToFolders) {
  lay_out(inst(), {{"a.txt", "old a"}});
  lay_out(dir_.path() / "outside", {{"precious.txt", "precious"}});
  lay_out(release(), {{"a.txt", "new a"}});
  try {
    fs::create_directory_symlink(dir_.path() / "outside", inst() / "linked");
  } catch (const fs::filesystem_error& error) {
    GTEST_SKIP() << "no symbolic links here: " << error.what();
  }

  run();

  EXPECT_EQ(read_file(inst() / "a.txt"), "new a");
  EXPECT_TRUE(fs::is_symlink(inst() / "linked"));
  EXPECT_EQ(read_file(dir_.path() / "outside/precious.txt"), "precious");
}

}  // namespace
