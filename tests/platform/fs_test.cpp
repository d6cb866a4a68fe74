/*
 * Tests the platform file layer, each changing test in a fresh temporary folder that is also the
 * working directory. It covers the depth-first walk and how it treats start paths, links and
 * folders it cannot list; the path text helpers join, folder_part, relative_path and
 * comparison_key; the entry checks; and the changing operations make_folders, move_replace (on one
 * file system and across two) and delete_file and delete_tree. Failures are checked by the path
 * each one reports. Many checks branch on the separator or on letter case, so that the file runs
 * on Windows and on POSIX alike.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The separator as a string. Paths that join builds must use it; paths written by hand here keep
// '/'.
const std::string sep(1, platform::path_separator());
// Windows is recognised by its backslash separator. Some expectations differ there, and some
// checks are skipped.
const bool windows = platform::path_separator() == '\\';

// Copies every folder record in the order the walk reports them. `unlistable` picks between
// passing over a folder that cannot be listed (the default) and failing the walk.
std::vector<platform::WalkedFolder> walk_all(
    const std::string& top,
    platform::UnlistableFolders unlistable = platform::UnlistableFolders::pass_over) {
  std::vector<platform::WalkedFolder> visited;
  platform::walk(top, [&](const platform::WalkedFolder& folder) { visited.push_back(folder); },
                 unlistable);
  return visited;
}

// Each test runs in a fresh folder of its own.
class FsTest : public testing::Test {
 protected:
  // Declared before cwd_, so the folder exists before cwd_ enters it. Members are destroyed in
  // reverse, so cwd_ also leaves the folder before it is removed.
  TempDir dir_;
  ScopedWorkingDir cwd_{dir_.path()};
};

TEST_F(FsTest, WalkYieldsEachFolderBeforeItsSubFoldersInListingOrder) {
  write_file("t/f.txt", "");
  write_file("t/a/x.txt", "");
  write_file("t/a/sub/y.txt", "");
  write_file("t/b/z.txt", "");
  fs::create_directories("t/empty");

  // Five folders: t, t/a, t/a/sub, t/b and t/empty. A folder with no files is still reported.
  const auto visited = walk_all("t");
  ASSERT_EQ(visited.size(), 5u);

  // The order must be the depth-first order of the folders' own listings.
  std::map<std::string, const platform::WalkedFolder*> by_path;
  // The expected order is rebuilt from the walk's own folder lists, because a directory listing is
  // unsorted and its order depends on the file system.
  for (const auto& folder : visited) by_path[folder.path] = &folder;
  std::vector<std::string> expected;
  std::function<void(const std::string&)> preorder = [&](const std::string& path) {
    expected.push_back(path);
    for (const auto& name : by_path.at(path)->folders) preorder(platform::join(path, name));
  };
  preorder("t");
  std::vector<std::string> actual;
  for (const auto& folder : visited) actual.push_back(folder.path);
  EXPECT_EQ(actual, expected);

  // Listing order, folders and files apart, unsorted.
  std::vector<std::string> listed_folders, listed_files;
  for (const auto& entry : fs::directory_iterator("t")) {
    (entry.is_directory() ? listed_folders : listed_files).push_back(entry.path().filename().string());
  }
  // Each record must keep the raw listing order of its folder, with folders and files in separate
  // lists.
  EXPECT_EQ(visited[0].folders, listed_folders);
  EXPECT_EQ(visited[0].files, listed_files);
  EXPECT_EQ(visited[0].files, std::vector<std::string>{"f.txt"});
  EXPECT_EQ(by_path.at("t" + sep + "a")->files, std::vector<std::string>{"x.txt"});
  EXPECT_EQ(by_path.count("t" + sep + "a" + sep + "sub"), 1u);
}

TEST_F(FsTest, WalkKeepsTheStartPathAsWritten) {
  write_file("t/a/x.txt", "");
  // Each written form, trailing slash and "./" included, must come back unchanged as the first
  // path, and each sub-folder path is joined onto it.
  for (const std::string top : {"./t/", "t", "./t"}) {
    const auto visited = walk_all(top);
    ASSERT_EQ(visited.size(), 2u) << top;
    EXPECT_EQ(visited[0].path, top);
    EXPECT_EQ(visited[1].path, platform::join(top, "a"));
  }
  // join adds no separator after a trailing '/', so "./t/" gives "./t/a" on every platform.
  EXPECT_EQ(walk_all("./t/")[1].path, "./t/a");
}

TEST_F(FsTest, WalkListsLinksToFoldersWithoutEnteringThem) {
  write_file("t/real/x.txt", "");
  write_file("outside/secret.txt", "");
  try {
    // The link leads from t out to "outside". If the walk entered it, secret.txt would show up and
    // three folders would be reported.
    fs::create_directory_symlink("../outside", "t/link");
    fs::create_symlink("nowhere", "t/dangling");
  } catch (const fs::filesystem_error& error) {
    GTEST_SKIP() << "no symbolic links here: " << error.what();
  }

  const auto visited = walk_all("t");
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_EQ(visited[1].path, "t" + sep + "real");
  std::vector<std::string> folders = visited[0].folders;
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"link", "real"}));
  // A dangling link has no folder behind it, so it is listed among the files.
  EXPECT_EQ(visited[0].files, std::vector<std::string>{"dangling"});

  // A link given as the start is followed.
  const auto through_link = walk_all("t/link");
  ASSERT_EQ(through_link.size(), 1u);
  EXPECT_EQ(through_link[0].files, std::vector<std::string>{"secret.txt"});
}

TEST_F(FsTest, WalkPassesOverFoldersItCannotList) {
  // By default a missing start yields nothing. With fail, the walk throws and names that start.
  EXPECT_TRUE(walk_all("missing").empty());
  EXPECT_EQ(failure_path([] { walk_all("missing", platform::UnlistableFolders::fail); }), "missing");

  if (windows) GTEST_SKIP() << "no folder here that the owner cannot list";
  // chmod does not stop root; a path longer than the system takes does.
  // "t" and 20 names of 201 characters stay below 4096; one more does not.
  fs::create_directory("t");
  std::string deep;
  {
    const ScopedWorkingDir in_t("t");
    // in_deep_folder's result, after "t/", must be the deepest folder's path exactly as the walk
    // reports it. The lambda runs in that folder and adds one more level and a file.
    deep = "t/" + in_deep_folder(20, [] {
             fs::create_directory(std::string(200, 'u'));
             write_file("x.txt", "");
           });
  }
  const std::string unlistable = deep + "/" + std::string(200, 'u');

  const auto visited = walk_all("t");
  // t and its 20 nested folders are reported. The 21st level shows up in its parent's folder list,
  // but its own path is too long to list, so the walk passes it over.
  ASSERT_EQ(visited.size(), 21u);
  EXPECT_EQ(visited.back().path, deep);
  EXPECT_EQ(visited.back().folders, std::vector<std::string>{std::string(200, 'u')});
  EXPECT_EQ(visited.back().files, std::vector<std::string>{"x.txt"});

  // With fail, the walk throws and names the first folder it cannot list.
  EXPECT_EQ(failure_path([] { walk_all("t", platform::UnlistableFolders::fail); }), unlistable);
  platform::delete_tree("t");  // the test folder's own cleanup cannot reach that deep
  EXPECT_FALSE(platform::exists("t"));
}

TEST_F(FsTest, RelativePathGivesOneFormFromEitherStart) {
  // The working directory becomes inst/updater, so "./../" is inst, as in the updater's own
  // layout.
  fs::create_directories("inst/updater");
  const ScopedWorkingDir in_updater("inst/updater");
  const std::string a_b = "a" + sep + "b.txt";
  // Each case must give the path below its start, written with the platform separator. Mixed
  // separators, "./", "..", doubled slashes and an absolute path inside the working folder all
  // reduce to the same form. For example, "./../updater/update_temp/x.txt" against "./../" gives
  // updater, update_temp and x.txt joined by sep.
  const struct {
    std::string path, start, relative;
  } cases[] = {
      {"update_temp/velmora_release/a/b.txt", "update_temp/velmora_release", a_b},
      {platform::join(platform::join("update_temp/velmora_release", "a"), "b.txt"),
       "update_temp/velmora_release", a_b},
      {platform::join(platform::join("./../", "a"), "b.txt"), "./../", a_b},
      {"./../a/b.txt", "./..", a_b},
      {"./../updater/update_temp/x.txt", "./../", "updater" + sep + "update_temp" + sep + "x.txt"},
      {"a/./b/../c.txt", "a/", "c.txt"},
      {"a//b.txt", "./a", "b.txt"},
      {"x.txt", ".", "x.txt"},
      {fs::current_path().string() + sep + "x" + sep + "y.txt", ".", "x" + sep + "y.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::relative_path(c.path, c.start), c.relative) << c.path << " against " << c.start;
  }

  // Each path here lies outside its start and must fail naming the path: a path above the start,
  // the start itself, "update_temp2", which only shares a prefix with "update_temp", and a start
  // deeper than the path.
  for (const auto& [path, start] : std::vector<std::pair<std::string, std::string>>{
           {"./../other.txt", "."}, {".", "."}, {"update_temp2/x.txt", "update_temp"}, {"a", "a/b"}}) {
    EXPECT_EQ(failure_path([&] { platform::relative_path(path, start); }), path) << start;
  }

  // Where names ignore case, a start written in another case still matches and the rest keeps its
  // own case. Elsewhere the paths are different folders and the call fails.
  if (platform::file_names_ignore_case()) {
    EXPECT_EQ(platform::relative_path("UPDATE_TEMP/Sub/a.txt", "update_temp"), "Sub" + sep + "a.txt");
  } else {
    EXPECT_EQ(failure_path([] { platform::relative_path("UPDATE_TEMP/a.txt", "update_temp"); }),
              "UPDATE_TEMP/a.txt");
  }
}

TEST(FsText, JoinAndFolderPart) {
  // join puts a separator between folder and name only when the folder does not already end in
  // '/'. An empty folder gives the name alone.
  const struct {
    std::string folder, name, joined;
  } joins[] = {
      {"a", "b", "a" + sep + "b"},
      {"a/", "b", "a/b"},
      {"./../", "b.txt", "./../b.txt"},
      {"./..", "b.txt", "./.." + sep + "b.txt"},
      {"", "b", "b"},
      {"a", "b" + sep + "c", "a" + sep + "b" + sep + "c"},
  };
  for (const auto& j : joins) EXPECT_EQ(platform::join(j.folder, j.name), j.joined) << j.folder;

  // folder_part drops the last name and the separators before it, but keeps a lone root "/". So
  // "a//b.txt" gives "a", and "a/b/" gives "a/b".
  const struct {
    std::string path, folder;
  } parts[] = {
      {"a/b/c.txt", "a/b"}, {"c.txt", ""},     {"./../a.txt", "./.."}, {"./.." + sep + "a.txt", "./.."},
      {"/a", "/"},          {"a//b.txt", "a"}, {"a/b/", "a/b"},
  };
  for (const auto& p : parts) EXPECT_EQ(platform::folder_part(p.path), p.folder) << p.path;

  // On Windows a trailing backslash also ends a folder. A bare drive takes the name with no
  // separator between them, and a drive root keeps its backslash.
  if (windows) {
    EXPECT_EQ(platform::join("a\\", "b"), "a\\b");
    EXPECT_EQ(platform::join("C:", "b"), "C:b");
    EXPECT_EQ(platform::folder_part("C:\\a.txt"), "C:\\");
    EXPECT_EQ(platform::folder_part("a\\b/c.txt"), "a\\b");
  }
  // The message is the operation, then the path, then the reason.
  EXPECT_STREQ(platform::FileError("delete", "a/b.txt", "gone").what(), "delete a/b.txt: gone");
}

TEST(FsText, ComparisonKeyFollowsTheFileSystem) {
  const std::string upper = "\xC3\x84" "BC.TXT";  // ÄBC.TXT
  const std::string lower = "\xC3\xA4" "bc.txt";  // äbc.txt
  // Where names ignore case, the key folds letter case, letters beyond ASCII included. Elsewhere
  // the key is the name unchanged.
  if (platform::file_names_ignore_case()) {
    EXPECT_EQ(platform::comparison_key(upper), platform::comparison_key(lower));
    EXPECT_EQ(platform::comparison_key("a\\b.txt"), platform::comparison_key("A\\B.TXT"));
  } else {
    EXPECT_EQ(platform::comparison_key(upper), upper);
    EXPECT_NE(platform::comparison_key("a"), platform::comparison_key("A"));
  }
  EXPECT_NE(platform::comparison_key("a.txt"), platform::comparison_key("b.txt"));
}

TEST_F(FsTest, ExaminesEntries) {
  write_file("a/x.txt", "");
  write_file("a/y.txt", "");
  // same_file compares the entries that the paths reach, so "." and ".." steps still match. A
  // missing path on either side gives false rather than an error.
  EXPECT_TRUE(platform::same_file("a/x.txt", "a/../a/./x.txt"));
  // The working folder, reached from its parent by name, is the same entry as ".".
  EXPECT_TRUE(platform::same_file(".", "../" + dir_.path().filename().string()));
  EXPECT_FALSE(platform::same_file("a/x.txt", "a/y.txt"));
  EXPECT_FALSE(platform::same_file("a/x.txt", "a/missing.txt"));
  EXPECT_FALSE(platform::same_file("missing.txt", "a/x.txt"));

  EXPECT_TRUE(platform::exists("a"));
  EXPECT_TRUE(platform::exists("a/x.txt"));
  EXPECT_FALSE(platform::exists("a/missing.txt"));
  // A path that runs through a file counts as missing rather than raising an error.
  EXPECT_FALSE(platform::exists("a/x.txt/below"));
  EXPECT_TRUE(platform::is_folder("a"));
  EXPECT_TRUE(platform::is_folder("./a/"));
  EXPECT_FALSE(platform::is_folder("a/x.txt"));
  EXPECT_FALSE(platform::is_folder("missing"));
}

TEST_F(FsTest, ExaminesLinksAsEntriesOfTheirOwn) {
  write_file("a/x.txt", "");
  try {
    fs::create_directory_symlink("a", "link");
    fs::create_symlink("nowhere", "dangling");
  } catch (const fs::filesystem_error& error) {
    GTEST_SKIP() << "no symbolic links here: " << error.what();
  }
  // is_folder follows the link to the folder it points at.
  EXPECT_TRUE(platform::is_folder("link"));
  EXPECT_FALSE(platform::same_file("link", "a"));  // the link itself, not its target
  // A dangling link exists as an entry even though nothing is behind it.
  EXPECT_TRUE(platform::exists("dangling"));
  EXPECT_FALSE(platform::is_folder("dangling"));
}

TEST_F(FsTest, MakeFoldersMakesWhatIsMissingAndRefusesAFileInTheWay) {
  // make_folders makes every missing level, says nothing about folders that already exist, reads
  // "./", "..", doubled and trailing slashes, and does nothing for an empty path.
  platform::make_folders("a/b/c");
  EXPECT_TRUE(fs::is_directory("a/b/c"));
  platform::make_folders("a/b/c");  // existing: no error
  platform::make_folders("./a/../a//b/d/");
  EXPECT_TRUE(fs::is_directory("a/b/d"));
  platform::make_folders("");

  write_file("a/file", "keep");
  // A file in the way must fail naming that file, also when it is only a step on the way. Nothing
  // below it is made, and the file keeps its content.
  EXPECT_EQ(failure_path([] { platform::make_folders("a/file"); }), "a/file");
  EXPECT_EQ(failure_path([] { platform::make_folders("a/file/sub/deeper"); }), "a/file");
  EXPECT_EQ(read_file("a/file"), "keep");
  EXPECT_FALSE(fs::exists("a/file/sub"));
}

TEST_F(FsTest, MoveReplaceSwapsTheFileIn) {
  write_file("from/new.txt", "new content");
  write_file("to/old.txt", "old content");
  platform::move_replace("from/new.txt", "to/old.txt");
  EXPECT_EQ(read_file("to/old.txt"), "new content");
  EXPECT_FALSE(fs::exists("from/new.txt"));
  // The target is replaced in place: exactly one entry is left in "to".
  EXPECT_EQ(std::distance(fs::directory_iterator("to"), fs::directory_iterator()), 1);

  write_file("from/other.txt", "other");
  fs::create_directories("to/folder/inside");
  // A folder as the target is refused and named. The source file and the folder with its contents
  // stay as they were.
  EXPECT_EQ(failure_path([] { platform::move_replace("from/other.txt", "to/folder"); }), "to/folder");
  EXPECT_EQ(read_file("from/other.txt"), "other");
  EXPECT_TRUE(fs::is_directory("to/folder/inside"));

  try {
    platform::move_replace("from/missing.txt", "to/missing.txt");
    ADD_FAILURE() << "no FileError";
  } catch (const platform::FileError& error) {
    // A missing source fails, and its path appears somewhere in the message.
    EXPECT_NE(std::string(error.what()).find("from/missing.txt"), std::string::npos) << error.what();
  }
}

// A folder on another file system than the temporary folder, removed again:
// /dev/shm where it is a file system of its own (under Wine, as Z:).
class OtherVolume {
 public:
  // The folder is made only when /dev/shm and the temporary folder have different device numbers.
  // Otherwise path() stays empty and the test is skipped.
  explicit OtherVolume(const std::string& unique_name) {
    const std::string shm = windows ? "Z:/dev/shm" : "/dev/shm";
    struct stat shm_info {}, tmp_info {};
    if (::stat(shm.c_str(), &shm_info) != 0 ||
        ::stat(fs::temp_directory_path().string().c_str(), &tmp_info) != 0 ||
        shm_info.st_dev == tmp_info.st_dev) {
      return;
    }
    path_ = shm + "/" + unique_name;
    fs::create_directories(path_);
  }
  ~OtherVolume() {
    std::error_code ignored;
    // Errors are ignored here, so the destructor does not throw.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(FsTest, MoveReplaceAcrossVolumesCopiesThenSwapsTheFileIn) {
  // The test folder's own name keeps the /dev/shm folder apart from other runs.
  const OtherVolume other(dir_.path().filename().string());
  if (other.path().empty()) GTEST_SKIP() << "no second file system (/dev/shm) here";
  const std::string source = other.path() + "/new.txt";
  write_file(source, "new content");
  // A copy across file systems must bring exactly these permissions to the target.
  const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  if (!windows) fs::permissions(source, perms);
  write_file("to/old.txt", "old content");

  platform::move_replace(source, "to/old.txt");
  EXPECT_EQ(read_file("to/old.txt"), "new content");
  if (!windows) {
    EXPECT_EQ(fs::status("to/old.txt").permissions(), perms);
  }
  EXPECT_FALSE(fs::exists(source));
  // No temporary file left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator("to"), fs::directory_iterator()), 1);

  if (windows) return;
  // A link is moved as a link: the target reads back the same link text, and the source link is
  // gone.
  const std::string link = other.path() + "/link";
  fs::create_symlink("some/where", link);
  platform::move_replace(link, "to/link");
  EXPECT_EQ(fs::read_symlink("to/link"), "some/where");
  EXPECT_FALSE(fs::is_symlink(link));
}

TEST_F(FsTest, DeleteFileAndDeleteTree) {
  write_file("a/x.txt", "");
  platform::delete_file("a/x.txt");
  EXPECT_FALSE(fs::exists("a/x.txt"));
  // delete_file fails on a file that is already gone and on a folder, naming the path in each
  // case. The folder stays.
  EXPECT_EQ(failure_path([] { platform::delete_file("a/x.txt"); }), "a/x.txt");
  EXPECT_EQ(failure_path([] { platform::delete_file("a"); }), "a");
  EXPECT_TRUE(fs::is_directory("a"));

  write_file("tree/one/two/three.txt", "");
  write_file("tree/top.txt", "");
  fs::create_directories("tree/empty");
  write_file("outside/precious.txt", "precious");
  bool linked = true;
  try {
    // This link inside the tree leads out of it. Deleting the tree must take the link and leave
    // "outside" and its file untouched.
    fs::create_directory_symlink("../../outside", "tree/one/link");
  } catch (const fs::filesystem_error&) {
    linked = false;  // no links here; the rest still holds
  }
  platform::delete_tree("tree");
  EXPECT_FALSE(fs::exists("tree"));
  EXPECT_EQ(read_file("outside/precious.txt"), "precious");
  if (linked) {
    // A link given as the tree goes itself; its target stays.
    fs::create_directory_symlink("outside", "tree_link");
    platform::delete_tree("tree_link");
    EXPECT_FALSE(fs::exists(fs::symlink_status("tree_link")));
    EXPECT_EQ(read_file("outside/precious.txt"), "precious");
  }

  // delete_tree fails on a missing path and on a plain file, naming the path.
  EXPECT_EQ(failure_path([] { platform::delete_tree("tree"); }), "tree");
  EXPECT_EQ(failure_path([] { platform::delete_tree("outside/precious.txt"); }), "outside/precious.txt");
}

}  // namespace
