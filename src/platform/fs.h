#pragma once
// File system operations, on paths written as UTF-8 text. Every operation
// that fails throws FileError naming the operation and the path; nothing
// here catches, retries or undoes.
//
// Paths are used as written: a relative path is taken against the working
// directory. The system's separator is '\' on Windows and '/' elsewhere;
// on Windows '/' is accepted in input as well. On Windows every path is
// handed to the system's wide-character calls, so names outside the ANSI
// code page work; elsewhere a path is a byte string passed on unchanged.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

/// A failed file operation. what() reads "<operation> <path>: <reason>".
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& operation, const std::string& path, const std::string& reason);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// The system's path separator: '\\' on Windows, '/' elsewhere.
char path_separator();

/// True where the file system compares names regardless of letter case
/// (Windows). Callers that compare paths as strings use this to compare
/// them the way the system does.
bool file_names_ignore_case();

/// The form in which the file system compares `text` (a name or a path):
/// upper-cased where file names ignore case, `text` unchanged elsewhere.
/// Two names that the file system takes for one file have the same key, so
/// the key serves for hashing as well as for equality.
std::string comparison_key(const std::string& text);

/// One folder as a top-down walk yields it.
struct WalkedFolder {
  std::string path;                  ///< start path as written, or parent joined with name
  std::vector<std::string> folders;  ///< names of sub-folders, links to folders included
  std::vector<std::string> files;    ///< names of every other entry
};

/// What a walk does with a folder that it cannot list.
enum class UnlistableFolders {
  pass_over,  ///< leave it out, with everything below it, and go on
  fail,       ///< stop with a FileError naming the folder
};

/// Walks the tree below `top`, top-down: `top` itself first, then each
/// sub-folder depth first, in the order the folder listing gives (no sorting).
/// Each folder is listed completely before `visit` sees it, so `visit` may
/// delete the files it is shown. A symbolic link to a folder (on Windows any
/// folder that is a reparse point, junctions included) is listed among
/// `folders` but not entered; `top` itself is followed when it is a link.
/// A folder that cannot be listed (`top` missing included) is handled as
/// `unlistable` says. On Windows an entry whose name cannot be written as
/// UTF-8 (an unpaired UTF-16 surrogate) is left out.
void walk(const std::string& top, const std::function<void(const WalkedFolder&)>& visit,
          UnlistableFolders unlistable = UnlistableFolders::pass_over);

/// `folder` and `name` with one separator between them, unless `folder`
/// already ends with a separator or is empty (or, on Windows, is a bare
/// drive such as "C:"). `name` is taken as relative and appended as written.
std::string join(const std::string& folder, const std::string& name);

/// `path` relative to `start`, both as written (either may begin with "./"
/// or "../" steps, which are resolved by name against the working directory):
/// the folder names between them and the file name, each as written in
/// `path`, joined by the system's separator; no drive, no "./", no trailing
/// separator. Where file names ignore case, `start` matches regardless of
/// case. Throws FileError when `path` does not lie below `start`.
std::string relative_path(const std::string& path, const std::string& start);

/// Everything before the last separator of `path` ("" when there is none),
/// without trailing separators unless they are all that is left ("/a"
/// gives "/", "C:\a" gives "C:\").
std::string folder_part(const std::string& path);

/// True when something (file, folder, link, even a broken one) exists at
/// `path`.
bool exists(const std::string& path);

/// True when `path` is a folder or a link to one.
bool is_folder(const std::string& path);

/// True when `a` and `b` name the same existing entry (same device and file
/// identity), however they are written. Links are not followed: a link and
/// its target are different entries. False when either is missing.
bool same_file(const std::string& a, const std::string& b);

/// Makes the folder `path` and every missing folder above it. An existing
/// folder (or a link to one) is no error; a file at one of these paths is,
/// naming that path. An empty `path` is the working directory: nothing to do.
void make_folders(const std::string& path);

/// Moves the file `source` onto `target`, replacing a file there. The new
/// file is swapped in whole: a rename on one volume; across volumes, a copy
/// to a temporary name beside `target` (flushed to disk), then a rename, then
/// `source` is deleted. An interrupted move never leaves a half-written
/// `target`. A folder at `target` is an error.
void move_replace(const std::string& source, const std::string& target);

/// Deletes the file (or link) `path`. A folder is an error.
void delete_file(const std::string& path);

/// Deletes the folder `path` with everything in it, never following a link
/// inside it (a link is removed, its target untouched). A link at `path`
/// itself is removed as a link; any other non-folder is an error. Stops with
/// an error at the first entry that cannot be deleted.
void delete_tree(const std::string& path);

}  // namespace platform
