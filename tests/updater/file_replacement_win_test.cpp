// Laying a release over an installation on Windows: names that differ in
// letter case only are one file, and files that a running program holds
// open stop the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/windows_host.h"
#include "updater/file_replacement.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The installation folder "inst", the updater's working folder "Updater" in
// it and the extracted release below that. The working folder's name is
// capitalised: the sweep reaches the run's archive as "./../Updater\master.zip".
class FileReplacementWinTest : public testing::Test {
 protected:
  fs::path inst() const { return dir_.path() / "inst"; }
  fs::path work() const { return inst() / "Updater"; }
  fs::path release() const { return work() / "update_temp/velmora_release"; }

  // The files below `folder` by '/'-separated path as stored, with content.
  static Tree files_below(const fs::path& folder) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        tree[testing_support::utf8(entry.path().lexically_relative(folder).generic_u8string())] =
            read_file(entry.path());
      }
    }
    return tree;
  }

  void run() const {
    const ScopedWorkingDir in_work(work());
    replace_installation_files("update_temp/velmora_release");
  }

  // The path of the FileError that the run throws, checking that its text
  // names that path; fails the test when it throws none.
  std::string failure() const {
    const std::optional<platform::FileError> error = file_error([this] { run(); });
    if (!error) return "<none>";
    EXPECT_NE(std::string(error->what()).find(error->path()), std::string::npos) << error->what();
    return error->path();
  }

  TempDir dir_;
};

TEST_F(FileReplacementWinTest, NamesThatDifferInCaseOnlyAreOneFile) {
  lay_out(inst(), {
                      {"Data/File.TXT", "old"},
                      {"Data/Stale.txt", "stale"},
                      {"Config.INI", "user config"},
                      {"Sub/TOKEN.txt", "user token"},
                      {"Sub/Updater.EXE", "protected"},
                      {"Other/master.zip", "not the archive"},
                      {"Updater/master.zip", "the archive"},
                  });
  lay_out(release(), {
                         {"data/file.txt", "new"},
                         {"CONFIG.ini", "release config"},
                         {"sub/Config.INI", "release config"},
                         {"main.exe", "new main"},
                     });

  run();

  // The release's file went onto the installed one, whichever spelling the
  // name is stored in now, and the sweep kept it.
  Tree after = files_below(inst());
  const Tree data = files_below(inst() / "Data");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(platform::comparison_key(data.begin()->first), platform::comparison_key("file.txt"));
  EXPECT_EQ(data.begin()->second, "new");
  after.erase("Data/" + data.begin()->first);
  EXPECT_EQ(after, (Tree{
                       {"Config.INI", "user config"},
                       {"Sub/TOKEN.txt", "user token"},
                       {"Sub/Updater.EXE", "protected"},
                       {"main.exe", "new main"},
                       {"Updater/master.zip", "the archive"},
                       {"Updater/update_temp/velmora_release/CONFIG.ini", "release config"},
                       {"Updater/update_temp/velmora_release/sub/Config.INI", "release config"},
                   }));
}

TEST_F(FileReplacementWinTest, AStaleFileHeldOpenEndsTheSweepNamingIt) {
  lay_out(inst(), {{"a.txt", "old a"}, {"held.txt", "stale"}, {"Updater/master.zip", "the archive"}});
  lay_out(release(), {{"a.txt", "new a"}});
  const HeldOpen held(inst() / "held.txt");
  ASSERT_TRUE(held.is_open());

  EXPECT_EQ(failure(), "./../held.txt");
  EXPECT_EQ(read_file(inst() / "a.txt"), "new a");  // installed before the sweep
  EXPECT_EQ(read_file(inst() / "held.txt"), "stale");
  EXPECT_EQ(read_file(work() / "master.zip"), "the archive");
}

TEST_F(FileReplacementWinTest, AnInstalledFileHeldOpenEndsTheInstallNamingIt) {
  // The companion program still running: its file cannot be replaced, and
  // nothing is swept.
  lay_out(inst(), {{"main.exe", "running main"}, {"stale.txt", "stale"}});
  lay_out(release(), {{"main.exe", "new main"}});
  const HeldOpen held(inst() / "main.exe");
  ASSERT_TRUE(held.is_open());

  EXPECT_EQ(failure(), "./../main.exe");
  EXPECT_EQ(read_file(inst() / "main.exe"), "running main");
  EXPECT_EQ(read_file(release() / "main.exe"), "new main");
  EXPECT_EQ(read_file(inst() / "stale.txt"), "stale");
}

}  // namespace
