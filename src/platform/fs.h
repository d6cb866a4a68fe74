#pragma once
// File system operations, on paths written as UTF-8 text. Every operation
// that fails throws FileError naming the operation and the path; nothing
// here catches, retries or undoes.
//
// Paths are used as written: a relative path is taken against the working
// directory. The system's separator is '\' on Windows and '/' elsewhere;
// on Windows '/' is accepted in input as well.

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

/// One folder as a top-down walk yields it.
struct WalkedFolder {
  std::string path;                  ///< start path as written, or parent joined with name
  std::vector<std::string> folders;  ///< names of sub-folders, links to folders included
  std::vector<std::string> files;    ///< names of every other entry
};

/// Walks the tree below `top`, top-down: `top` itself first, then each
/// sub-folder depth first, in the order the folder listing gives (no sorting).
/// A symbolic link to a folder is listed among `folders` but not entered.
/// A folder that cannot be listed is passed over without an error; `top`
/// itself missing yields nothing.
void walk(const std::string& top, const std::function<void(const WalkedFolder&)>& visit);

/// `folder` and `name` with one separator between them, unless `folder`
/// already ends with a separator or is empty.
std::string join(const std::string& folder, const std::string& name);

/// `path` relative to `start`, both as written (either may begin with "./"
/// or "../" steps): the folder names between them and the file name, joined
/// by the system's separator; no drive, no "./", no trailing separator.
/// Throws FileError when `path` does not lie below `start`.
std::string relative_path(const std::string& path, const std::string& start);

/// Everything before the last separator of `path` ("" when there is none).
std::string folder_part(const std::string& path);

/// True when something (file, folder, link) exists at `path`.
bool exists(const std::string& path);

/// True when `path` is a folder (following links).
bool is_folder(const std::string& path);

/// True when `a` and `b` name the same existing file (same device and file
/// identity), however they are written.
bool same_file(const std::string& a, const std::string& b);

/// Makes the folder `path` and every missing folder above it. An existing
/// folder is no error; a file at one of these paths is.
void make_folders(const std::string& path);

/// Moves the file `source` onto `target`, replacing a file there. The new
/// file is swapped in whole: a rename on one volume; across volumes, a copy
/// to a temporary name beside `target`, then a rename, then `source` is
/// deleted. An interrupted move never leaves a half-written `target`.
void move_replace(const std::string& source, const std::string& target);

/// Deletes the file `path`.
void delete_file(const std::string& path);

/// Deletes `path` with everything in it. Stops with an error at the first
/// entry that cannot be deleted.
void delete_tree(const std::string& path);

}  // namespace platform
