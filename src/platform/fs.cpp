// The parts of the file operations that are text only: the same on every
// system once the separator is known.

#include "platform/fs.h"

namespace platform {

namespace {

bool is_separator(char c) { return c == '/' || c == path_separator(); }

bool windows_paths() { return path_separator() == '\\'; }

// "C:" alone: a drive with no separator after it, which on Windows means
// that drive's current folder, not its root.
bool is_bare_drive(const std::string& path) { return path.size() == 2 && path[1] == ':'; }

}  // namespace

FileError::FileError(const std::string& operation, const std::string& path,
                     const std::string& reason)
    : std::runtime_error(operation + " " + path + ": " + reason), path_(path) {}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (is_separator(folder.back())) return folder + name;
  if (windows_paths() && is_bare_drive(folder)) return folder + name;
  return folder + path_separator() + name;
}

std::string folder_part(const std::string& path) {
  std::size_t last = std::string::npos;
  for (std::size_t i = path.size(); i-- > 0;) {
    if (is_separator(path[i])) {
      last = i;
      break;
    }
  }
  if (last == std::string::npos) {
    if (windows_paths() && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return "";
  }
  std::string head = path.substr(0, last + 1);
  std::size_t end = head.size();
  while (end > 0 && is_separator(head[end - 1])) --end;
  // The root ("/", "C:\") keeps its separator: without it, it would name
  // another folder.
  if (end == 0) return head;
  if (windows_paths() && end == 2 && head[1] == ':') return head;
  return head.substr(0, end);
}

}  // namespace platform
