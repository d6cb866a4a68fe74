// The parts of the file operations that are the same on every system: the
// path text, once the separator is known, and the walk over the system's
// folder listings.

#include "platform/fs.h"

#include <optional>
#include <utility>

#include "platform/fs_impl.h"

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

void walk(const std::string& top, const std::function<void(const WalkedFolder&)>& visit,
          UnlistableFolders unlistable) {
  // Folders still to walk, the next one last: depth first without recursion.
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    WalkedFolder folder;
    folder.path = std::move(pending.back());
    pending.pop_back();
    FolderListing listing;
    if (const std::optional<std::string> reason = list_folder(folder.path, folder.path == top, listing)) {
      if (unlistable == UnlistableFolders::fail) throw FileError("list folder", folder.path, *reason);
      continue;
    }
    folder.folders = std::move(listing.folders);
    folder.files = std::move(listing.files);
    visit(folder);
    for (auto name = listing.entered.rbegin(); name != listing.entered.rend(); ++name) {
      pending.push_back(join(folder.path, *name));
    }
  }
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
