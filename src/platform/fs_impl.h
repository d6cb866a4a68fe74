#pragma once
// The file operations' machinery that fs.cpp shares with fs_posix.cpp and
// fs_win.cpp only: the walk is the same everywhere, the listing of one
// folder is the system's.

#include <optional>
#include <string>
#include <vector>

namespace platform {

/// One folder's entries, sorted the way a walk needs them.
struct FolderListing {
  std::vector<std::string> folders;  ///< every name that leads to a folder, links included
  std::vector<std::string> files;    ///< every other name
  std::vector<std::string> entered;  ///< folders that are real folders, not links (on
                                     ///< Windows: no reparse points)
};

/// Lists the folder `path` into `listing`. `follow_link` decides whether a
/// link at `path` itself is followed. Returns nothing when the folder was
/// listed, else the system's reason why it could not be (as FileError takes
/// it). An empty `path` names no folder: it cannot be listed.
std::optional<std::string> list_folder(const std::string& path, bool follow_link,
                                       FolderListing& listing);

}  // namespace platform
