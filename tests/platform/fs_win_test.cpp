// The file operations where Windows differs from Linux: backslashes, names
// that ignore letter case, names outside the ANSI code page, and files that
// another program holds open.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/fs.h"
#include "support/file_tree.h"
#include "support/temp_dir.h"
#include "support/windows_host.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Paths = std::set<std::string>;

// The relative path of every file below `start`, as the file replacement
// takes them: the walk's own paths, taken against the start as written.
Paths relative_files(const std::string& start) {
  Paths relative;
  platform::walk(start, [&](const platform::WalkedFolder& folder) {
    for (const auto& name : folder.files) {
      relative.insert(platform::relative_path(platform::join(folder.path, name), start));
    }
  });
  return relative;
}

// The installation folder "inst" with the updater's working folder
// "inst/updater" in it, the working directory of each test.
class FsWinTest : public testing::Test {
 protected:
  FsWinTest() { fs::create_directories(work()); }

  fs::path inst() const { return dir_.path() / "inst"; }
  fs::path work() const { return inst() / "updater"; }

  TempDir dir_;
};

TEST_F(FsWinTest, BothWalksGiveTheSameBackslashedRelativePaths) {
  write_file(inst() / "a/b.txt", "installed");
  write_file(work() / "update_temp/velmora_release/a/b.txt", "release");
  write_file(work() / "update_temp/velmora_release/c.txt", "release");
  const ScopedWorkingDir in_work(work());

  for (const std::string start :
       {"update_temp/velmora_release", "update_temp\\velmora_release", "./update_temp/velmora_release/"}) {
    EXPECT_EQ(relative_files(start), (Paths{"a\\b.txt", "c.txt"})) << start;
  }
  for (const std::string start : {"./../", ".\\..\\", "./.."}) {
    EXPECT_EQ(relative_files(start), (Paths{"a\\b.txt", "updater\\update_temp\\velmora_release\\a\\b.txt",
                                            "updater\\update_temp\\velmora_release\\c.txt"}))
        << start;
  }
}

TEST_F(FsWinTest, NamesMatchRegardlessOfCase) {
  write_file(work() / "master.zip", "the archive");
  write_file(inst() / "Data/File.Txt", "");
  const ScopedWorkingDir in_work(work());

  // The archive as the sweep reaches it through the installation folder.
  EXPECT_TRUE(platform::same_file("./../updater\\master.zip", "master.zip"));
  EXPECT_TRUE(platform::same_file("./../UPDATER\\Master.ZIP", "master.zip"));
  EXPECT_FALSE(platform::same_file("./../Data\\File.Txt", "master.zip"));

  EXPECT_TRUE(platform::exists("./../DATA/file.TXT"));
  EXPECT_TRUE(platform::is_folder(".\\..\\data"));
  // A walk reports the names as stored, whatever case it was asked in.
  std::vector<platform::WalkedFolder> visited;
  platform::walk("./../DATA", [&](const platform::WalkedFolder& folder) { visited.push_back(folder); });
  ASSERT_EQ(visited.size(), 1u);
  EXPECT_EQ(visited[0].path, "./../DATA");
  EXPECT_EQ(visited[0].files, std::vector<std::string>{"File.Txt"});
}

TEST_F(FsWinTest, NamesOutsideTheAnsiCodePageWork) {
  // Greek, Japanese and a German umlaut: no single ANSI code page holds all.
  const std::string folder = "\xCE\xA9-\xE6\x97\xA5\xE6\x9C\xAC";  // Ω-日本
  const std::string name = "\xC3\xA4-\xCE\xA9.txt";                // ä-Ω.txt
  const ScopedWorkingDir in_work(work());

  platform::make_folders(folder + "/sub");
  write_file(fs::path(u8"\u03A9-\u65E5\u672C/sub/\u00E4-\u03A9.txt"), "content");
  const std::string path = platform::join(folder + "\\sub", name);

  EXPECT_TRUE(platform::exists(path));
  EXPECT_EQ(relative_files(folder), Paths{"sub\\" + name});
  const std::string moved = platform::join(folder, "\xE2\x82\xAC-" + name);  // €-ä-Ω.txt
  platform::move_replace(path, moved);
  EXPECT_FALSE(platform::exists(path));
  EXPECT_EQ(read_file(fs::path(u8"\u03A9-\u65E5\u672C/\u20AC-\u00E4-\u03A9.txt")), "content");
  platform::delete_file(moved);
  platform::delete_tree(folder);
  EXPECT_FALSE(fs::exists(fs::path(u8"\u03A9-\u65E5\u672C")));
}

TEST_F(FsWinTest, AFileHeldOpenCannotBeDeletedOrReplaced) {
  const ScopedWorkingDir in_work(work());
  write_file("held.txt", "held");
  write_file("new.txt", "new");
  {
    const HeldOpen held("held.txt");
    ASSERT_TRUE(held.is_open());
    EXPECT_EQ(failure_path([] { platform::delete_file("held.txt"); }), "held.txt");
    try {
      platform::move_replace("new.txt", "held.txt");
      ADD_FAILURE() << "replaced a file held open";
    } catch (const platform::FileError& error) {
      EXPECT_NE(std::string(error.what()).find("held.txt"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_file("held.txt"), "held");
    EXPECT_EQ(read_file("new.txt"), "new");
  }
  platform::move_replace("new.txt", "held.txt");
  EXPECT_EQ(read_file("held.txt"), "new");
  platform::delete_file("held.txt");
  EXPECT_FALSE(fs::exists("held.txt"));
}

TEST_F(FsWinTest, AReadOnlyFileIsNeitherDeletedNorReplaced) {
  const ScopedWorkingDir in_work(work());
  write_file("read_only.txt", "kept");
  write_file("new.txt", "new");
  ASSERT_TRUE(::SetFileAttributesW(L"read_only.txt", FILE_ATTRIBUTE_READONLY));

  EXPECT_EQ(failure_path([] { platform::delete_file("read_only.txt"); }), "read_only.txt");
  EXPECT_EQ(read_file("read_only.txt"), "kept");

  // Wine lets a move replace a read-only file, which Windows refuses: only
  // Windows can show that the move does not clear the mark itself.
  if (!testing_support::running_under_wine()) {
    try {
      platform::move_replace("new.txt", "read_only.txt");
      ADD_FAILURE() << "replaced a read-only file";
    } catch (const platform::FileError& error) {
      EXPECT_NE(std::string(error.what()).find("read_only.txt"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_file("read_only.txt"), "kept");
  }
  ::SetFileAttributesW(L"read_only.txt", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
