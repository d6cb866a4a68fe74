// File operations on Windows. Paths arrive as UTF-8 and go to the system's
// wide-character calls: the narrow calls would read them in the ANSI code
// page.

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "platform/fs.h"
#include "platform/fs_impl.h"
#include "platform/utf16_win.h"

namespace platform {

namespace {

// Turns a system error code into UTF-8 text for FileError. It asks FormatMessageW to allocate the
// message, trims the line break, spaces and full stop that end system messages, and appends the
// code. A code with no system message still reads as "system error (error 12345)".
std::string describe(DWORD error) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so the address of `buffer`
  // is passed cast to wchar_t*. The returned length counts characters and is 0 on failure.
  // Language 0 lets the system choose the language.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    std::wstring message(buffer, length);
    // Trims only from the end, so "Access is denied.\r\n" becomes "Access is denied" before the
    // code is appended.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    text = utf8_from_wide(message);
  }
  // The buffer came from FormatMessageW and is freed with LocalFree whether or not the conversion
  // produced text.
  if (buffer) ::LocalFree(buffer);
  if (text.empty()) text = "system error";
  return text + " (error " + std::to_string(error) + ")";
}

[[noreturn]] void fail(const std::string& operation, const std::string& path, DWORD error) {
  throw FileError(operation, path, describe(error));
}

// Errors meaning nothing usable lies at the path: a missing file, a missing parent folder, a name
// the system rejects, or an unreachable network path. Callers answer these with "absent" instead
// of throwing.
bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

// The wide form of `path` for the system calls of `operation`.
std::wstring wide_path(const std::string& path, const std::string& operation) {
  // A path that is not valid UTF-8 never reaches the system; it throws a FileError that names
  // `operation`.
  std::optional<std::wstring> wide = wide_from_utf8(path);
  if (!wide) throw FileError(operation, path, "the path is not valid UTF-8");
  return std::move(*wide);
}

std::string utf8_or_throw(const std::wstring& wide, const std::string& operation,
                          const std::string& path) {
  // The strict conversion refuses a wide name that has no UTF-8 form, and that becomes a FileError
  // rather than a lossy path.
  std::optional<std::string> text = strict_utf8_from_wide(wide);
  if (!text) throw FileError(operation, path, "the path cannot be written as UTF-8");
  return std::move(*text);
}

// Upper-cases with the invariant locale, so comparison keys do not depend on the user's locale.
// The first call, with no output buffer, measures the size and the second fills it. If measuring
// fails, the text comes back unchanged, so comparisons fall back to an exact match.
std::wstring upper_case(const std::wstring& text) {
  if (text.empty()) return text;
  const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) return text;
  std::wstring upper(static_cast<std::size_t>(size), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                  upper.data(), size, nullptr, nullptr, 0);
  return upper;
}

// Both slash kinds count, since Windows accepts either as a separator.
template <class Char>
bool is_separator(Char c) {
  return c == Char('\\') || c == Char('/');
}

// A folder that is also a reparse point, such as a junction or folder link; its contents belong to
// the target.
bool is_link_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The length of the root of a path: "C:\", "C:", "\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\"; 0 for a relative path. Works on
// UTF-8 and UTF-16 alike: every character it looks for is ASCII.
template <class Text>
std::size_t root_length(const Text& path) {
  using Char = typename Text::value_type;
  // Skips `names` components, each ending at a separator, and stops at the end of the path. For
  // "\\server\share\x" starting at 2 with two names, it passes "server\" to reach 9, then "share\"
  // to reach 15, the root length.
  auto after_names = [&](std::size_t start, int names) {
    std::size_t position = start;
    for (int i = 0; i < names && position < path.size(); ++i) {
      while (position < path.size() && !is_separator(path[position])) ++position;
      if (position < path.size()) ++position;
    }
    return position;
  };
  // Device-namespace prefix "\\?\" or "\\.\". "UNC\" after it marks a network path with two more
  // names; otherwise one name follows, so "\\?\C:\d" gives 7.
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
      (path[2] == Char('?') || path[2] == Char('.')) && is_separator(path[3])) {
    const bool unc = path.size() >= 8 && (path[4] == Char('U') || path[4] == Char('u')) &&
                     (path[5] == Char('N') || path[5] == Char('n')) &&
                     (path[6] == Char('C') || path[6] == Char('c')) && is_separator(path[7]);
    return unc ? after_names(8, 2) : after_names(4, 1);
  }
  // A plain network path: "\\server\share\" is the root.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return after_names(2, 2);
  // A drive letter: "C:\x" gives 3, while "C:x" gives 2 and stays relative to that drive's own
  // working directory.
  if (path.size() >= 2 && path[1] == Char(':')) {
    return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
  }
  // A path rooted on the current drive, such as "\x", gives 1.
  if (!path.empty() && is_separator(path[0])) return 1;
  return 0;
}

// `path` made absolute against the working directory, "." and ".." resolved
// by name, every separator a backslash.
std::wstring full_path(const std::string& path, const std::string& operation) {
  const std::wstring wide = wide_path(path, operation);
  // Called with size 0, it returns the needed size including the terminator. When the buffer fits,
  // it returns the length without the terminator, which is smaller than `size`. Otherwise it
  // returns a new needed size and the loop tries again, since the working directory can change
  // between calls.
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  for (;;) {
    if (size == 0) fail(operation, path, ::GetLastError());
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (written == 0) fail(operation, path, ::GetLastError());
    if (written < size) {
      full.resize(written);
      return full;
    }
    size = written;
  }
}

// INVALID_HANDLE_VALUE is not null, so callers release a failed handle before these deleters could
// close it.
struct FindCloser {
  void operator()(HANDLE handle) const { ::FindClose(handle); }
};
using FindHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, FindCloser>;

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A name with the attribute bits reported by the listing itself, so deciding what each entry is
// needs no further call per entry.
struct Entry {
  std::wstring name;
  DWORD attributes;
};

// Every entry of the folder `path` but "." and "..": ERROR_SUCCESS, or the
// error that stopped the listing.
DWORD read_entries(const std::wstring& path, std::vector<Entry>& entries) {
  // "C:\dir" becomes "C:\dir\*". A path ending in ':' gets no separator, so "C:" becomes "C:*" and
  // keeps its drive-relative meaning.
  std::wstring pattern = path;
  if (!pattern.empty() && !is_separator(pattern.back()) && pattern.back() != L':') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  // FindExInfoBasic skips short names and FIND_FIRST_EX_LARGE_FETCH asks for larger batches;
  // neither changes which entries are returned.
  FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (find.get() == INVALID_HANDLE_VALUE) {
    // Released so the FindClose deleter never receives the invalid handle.
    find.release();
    const DWORD error = ::GetLastError();
    // An empty drive root has not even "." and "..".
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  // do-while because FindFirstFileExW has already put the first entry into `data`.
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, data.dwFileAttributes});
  } while (::FindNextFileW(find.get(), &data));
  // Read right after FindNextFileW fails. ERROR_NO_MORE_FILES is the normal end; any other code
  // means the listing stopped early.
  const DWORD error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

// The identity of the entry at `path` (links not followed); nothing when
// there is none.
std::optional<BY_HANDLE_FILE_INFORMATION> identity(const std::string& path) {
  // Access 0 reads only metadata, and all share modes keep other open handles from blocking it.
  // Backup semantics are needed to open folders, and FILE_FLAG_OPEN_REPARSE_POINT opens a link
  // itself rather than its target.
  const std::wstring wide = wide_path(path, "examine");
  Handle handle(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    const DWORD error = ::GetLastError();
    if (is_missing(error)) return std::nullopt;
    fail("examine", path, error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) fail("examine", path, ::GetLastError());
  return info;
}

// Deletes everything inside the folder `path` (`wide` in wide form).
void delete_contents(const std::wstring& wide, const std::string& path) {
  // Reads the whole listing before deleting anything, so no deletion happens while the folder is
  // still being enumerated.
  std::vector<Entry> entries;
  if (const DWORD error = read_entries(wide, entries); error != ERROR_SUCCESS) {
    fail("list folder", path, error);
  }
  for (const Entry& entry : entries) {
    const std::wstring entry_wide = wide + L'\\' + entry.name;
    // `entry_path` serves only for error messages; a name with no UTF-8 form shows there as "?".
    const std::string entry_path = join(path, strict_utf8_from_wide(entry.name).value_or("?"));
    // Checked before the plain-folder case, so a folder link is removed without its target ever
    // being entered.
    if (is_link_folder(entry.attributes)) {
      // A junction or folder link: the link goes, its target stays.
      if (!::RemoveDirectoryW(entry_wide.c_str())) fail("delete", entry_path, ::GetLastError());
    } else if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Emptied first because RemoveDirectoryW removes only empty folders.
      delete_contents(entry_wide, entry_path);
      if (!::RemoveDirectoryW(entry_wide.c_str())) fail("delete", entry_path, ::GetLastError());
    } else if (!::DeleteFileW(entry_wide.c_str())) {
      fail("delete", entry_path, ::GetLastError());
    }
  }
}

// Copies `source` to a fresh name beside `target`, then renames that onto
// `target`: what an interrupted move leaves behind is a stray temporary
// file, never a half-written target.
void move_across_volumes(const std::string& source, const std::wstring& wide_source,
                         const std::string& target, const std::wstring& wide_target,
                         const std::string& operation) {
  // Shared by all calls and threads; together with the process id it keeps temporary names
  // distinct between concurrent movers.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  std::wstring wide_temporary;
  for (int attempt = 0;; ++attempt) {
    // A name such as ".updating-<process id>-<count>" in the target's folder, so the final rename
    // stays on the target's volume.
    temporary = join(folder_part(target), ".updating-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                              std::to_string(counter++));
    wide_temporary = wide_path(temporary, operation);
    // Unbuffered: the copy is on disk, not in a cache, when it returns.
    if (::CopyFileExW(wide_source.c_str(), wide_temporary.c_str(), nullptr, nullptr, nullptr,
                      COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_NO_BUFFERING)) {
      break;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
      fail(operation, temporary, error);
    }
  }
  if (!::MoveFileExW(wide_temporary.c_str(), wide_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved before the cleanup calls, which would overwrite the last error.
    const DWORD error = ::GetLastError();
    // The copy took over a read-only mark of the source; it must go anyway.
    ::SetFileAttributesW(wide_temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wide_temporary.c_str());
    fail(operation, target, error);
  }
  // The source goes only once the target holds the full copy; if deleting it fails, both copies
  // remain.
  if (!::DeleteFileW(wide_source.c_str())) fail("delete", source, ::GetLastError());
}

}  // namespace

char path_separator() { return '\\'; }

bool file_names_ignore_case() { return true; }

// A key for case-insensitive name comparison: "readme.txt" and "README.TXT" give the same key.
// Text with no wide form, or whose upper case has no UTF-8 form, keys as itself.
std::string comparison_key(const std::string& text) {
  const std::optional<std::wstring> wide = wide_from_utf8(text);
  if (!wide) return text;  // not text: only itself matches
  return strict_utf8_from_wide(upper_case(*wide)).value_or(text);
}

std::optional<std::string> list_folder(const std::string& path, bool follow_link,
                                       FolderListing& listing) {
  // An empty path would list the working directory.
  if (path.empty()) return describe(ERROR_PATH_NOT_FOUND);
  // An invalid UTF-8 path is reported as an invalid name instead of throwing, matching this
  // function's habit of returning error text.
  const std::optional<std::wstring> wide = wide_from_utf8(path);
  if (!wide) return describe(ERROR_INVALID_NAME);
  if (!follow_link) {
    // Swapped for a link since its parent was listed: not entered.
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return describe(::GetLastError());
    // Anything other than a plain folder, a link to one included, is reported as "not a folder".
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return describe(ERROR_DIRECTORY);
    }
  }
  std::vector<Entry> entries;
  if (const DWORD error = read_entries(*wide, entries); error != ERROR_SUCCESS) return describe(error);
  for (const Entry& entry : entries) {
    const std::optional<std::string> name = strict_utf8_from_wide(entry.name);
    // Names with no UTF-8 form are left out of the listing altogether.
    if (!name) continue;
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      listing.folders.push_back(*name);
      // Folder links appear among folders but not in `entered`, so only real folders are listed as
      // entered.
      if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) listing.entered.push_back(*name);
    } else {
      listing.files.push_back(*name);
    }
  }
  return std::nullopt;
}

// Both paths are made full, and roots and names are compared case-insensitively, while the result
// keeps the path's own spelling. For "C:\a\B\c" below "c:\A", the roots "C:\" and "c:\" match, as
// do "a" and "A", giving "B\c".
std::string relative_path(const std::string& path, const std::string& start) {
  const std::string operation = "take relative path of";
  const std::wstring full = full_path(path, operation);
  const std::wstring full_start = full_path(start, operation);
  const std::size_t root = root_length(full);
  const std::size_t start_root = root_length(full_start);

  // Empty pieces from doubled or trailing separators are skipped, so "C:\a\\b\" yields "a", "b".
  auto names = [](const std::wstring& text, std::size_t from) {
    std::vector<std::wstring> result;
    std::size_t begin = from;
    while (begin <= text.size()) {
      std::size_t end = begin;
      while (end < text.size() && !is_separator(text[end])) ++end;
      if (end > begin) result.push_back(text.substr(begin, end - begin));
      begin = end + 1;
    }
    return result;
  };
  const std::vector<std::wstring> path_names = names(full, root);
  const std::vector<std::wstring> start_names = names(full_start, start_root);

  bool below = upper_case(full.substr(0, root)) == upper_case(full_start.substr(0, start_root)) &&
               path_names.size() > start_names.size();
  for (std::size_t i = 0; below && i < start_names.size(); ++i) {
    below = upper_case(path_names[i]) == upper_case(start_names[i]);
  }
  if (!below) throw FileError(operation, path, "it does not lie below " + start);
  std::wstring relative;
  for (std::size_t i = start_names.size(); i < path_names.size(); ++i) {
    if (!relative.empty()) relative += L'\\';
    relative += path_names[i];
  }
  return utf8_or_throw(relative, operation, path);
}

bool exists(const std::string& path) {
  const std::wstring wide = wide_path(path, "examine");
  // Any readable attributes count as existing; missing-type errors give false and others throw.
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = ::GetLastError();
  if (is_missing(error)) return false;
  fail("examine", path, error);
}

bool is_folder(const std::string& path) {
  const std::wstring wide = wide_path(path, "examine");
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (is_missing(error)) return false;
    fail("examine", path, error);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // A folder link: a folder only if its target is one.
  Handle handle(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    const DWORD error = ::GetLastError();
    // A link whose target is gone or cannot be resolved leads to no folder.
    if (is_missing(error) || error == ERROR_CANT_RESOLVE_FILENAME) return false;
    fail("examine", path, error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) fail("examine", path, ::GetLastError());
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool same_file(const std::string& a, const std::string& b) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info_a = identity(a);
  // Absence of either path gives false; `a` is examined before `b`, so an error on `b` is only
  // seen when `a` exists.
  if (!info_a) return false;
  const std::optional<BY_HANDLE_FILE_INFORMATION> info_b = identity(b);
  if (!info_b) return false;
  return info_a->dwVolumeSerialNumber == info_b->dwVolumeSerialNumber &&
         info_a->nFileIndexHigh == info_b->nFileIndexHigh &&
         info_a->nFileIndexLow == info_b->nFileIndexLow;
}

void make_folders(const std::string& path) {
  if (path.empty()) return;
  // Each folder below the root from the top down: the path up to each
  // separator that follows a name, then the whole path.
  for (std::size_t end = root_length(path) + 1; end <= path.size(); ++end) {
    if (end < path.size() && !(is_separator(path[end]) && !is_separator(path[end - 1]))) continue;
    // A trailing separator ends the loop, because the folder before it was already made at that
    // separator.
    if (end == path.size() && is_separator(path[end - 1])) break;
    const std::string folder = path.substr(0, end);
    const std::wstring wide = wide_path(folder, "make folder");
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      throw FileError("make folder", folder, "a file lies there");
    }
    DWORD error = ::GetLastError();
    // Errors other than "not found" throw, rather than letting the directory creation report
    // something less precise.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) fail("make folder", folder, error);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) continue;
    error = ::GetLastError();
    // Made by someone else meanwhile: fine, if it is a folder.
    attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    fail("make folder", folder, error);
  }
}

void move_replace(const std::string& source, const std::string& target) {
  const std::string operation = "move " + source + " onto";
  const std::wstring wide_source = wide_path(source, operation);
  const std::wstring wide_target = wide_path(target, operation);
  // No MOVEFILE_COPY_ALLOWED: its copy writes straight into the target, so
  // an interrupted copy would leave half a file there.
  if (::MoveFileExW(wide_source.c_str(), wide_target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const DWORD error = ::GetLastError();
  // Only a move to another volume falls back to copying; any other rename failure is reported as
  // is.
  if (error != ERROR_NOT_SAME_DEVICE) fail(operation, target, error);
  move_across_volumes(source, wide_source, target, wide_target, operation);
}

void delete_file(const std::string& path) {
  const std::wstring wide = wide_path(path, "delete");
  if (!::DeleteFileW(wide.c_str())) fail("delete", path, ::GetLastError());
}

void delete_tree(const std::string& path) {
  const std::wstring wide = wide_path(path, "delete folder");
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail("delete folder", path, ::GetLastError());
  // A link to a file or a folder is removed itself, and its target is left untouched.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str())
                                                                  : ::DeleteFileW(wide.c_str());
    if (!removed) fail("delete folder", path, ::GetLastError());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw FileError("delete folder", path, "not a folder");
  // Contents first, since RemoveDirectoryW fails on a folder that is not empty.
  delete_contents(wide, path);
  if (!::RemoveDirectoryW(wide.c_str())) fail("delete folder", path, ::GetLastError());
}

}  // namespace platform
