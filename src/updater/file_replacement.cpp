// Lays an extracted release over the installation folder in three passes:
// collect the release's files, install them, sweep out what the release no
// longer holds. A check between collecting and installing finds every
// target that installing could not take, so such a release changes nothing.
//
// The sweep deletes files for good and nothing here undoes or retries: every
// rule below leans towards leaving a file in place.

#include "updater/file_replacement.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "updater/working_files.h"

namespace {

// The working directory: the updater's own folder inside the installation.
constexpr const char* kWorkingDir = ".";

// Names and paths compared the way the file system compares them: where it
// ignores letter case, "Data\a.txt" and "data\A.TXT" are one file, and the
// sweep must keep an installed file whatever case the release spells it in.
struct FileNameHash {
  std::size_t operator()(const std::string& text) const {
    return std::hash<std::string>{}(platform::comparison_key(text));
  }
};
struct FileNameEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    return platform::comparison_key(a) == platform::comparison_key(b);
  }
};

/// Relative paths of the release's unprotected files, as pass 1 takes them.
using UpdateFilesSet = std::unordered_set<std::string, FileNameHash, FileNameEqual>;

bool same_name(const std::string& a, const std::string& b) { return FileNameEqual{}(a, b); }

bool is_protected(const std::string& file_name) {
  for (const char* excluded : kExcludeFiles) {
    if (same_name(file_name, excluded)) return true;
  }
  return false;
}

// Pass 1: the relative path of every unprotected file of the release. Changes
// nothing. A release folder that is missing, or that holds nothing to
// install, is refused: the sweep would take it for an installation that
// should keep no file at all. A sub-folder of the release that cannot be
// listed is refused for the same reason: its files would count as stale.
UpdateFilesSet collect_release(const std::string& temp_dir) {
  if (!platform::is_folder(temp_dir)) {
    throw platform::FileError("install release", temp_dir, "the release folder does not exist");
  }
  UpdateFilesSet update_files_set;
  platform::walk(
      temp_dir,
      [&](const platform::WalkedFolder& folder) {
        for (const auto& name : folder.files) {
          if (is_protected(name)) continue;
          update_files_set.insert(
              platform::relative_path(platform::join(folder.path, name), temp_dir));
        }
      },
      platform::UnlistableFolders::fail);
  if (update_files_set.empty()) {
    throw platform::FileError("install release", temp_dir,
                              "the release folder holds no file to install");
  }
  return update_files_set;
}

// A folder on the way to a target: missing (pass 2 makes it) or a folder
// outside the extraction folder, which the caller deletes after the run.
void check_folder_on_the_way(const std::string& folder, const std::string& temp_dir) {
  if (!platform::exists(folder)) return;
  if (!platform::is_folder(folder)) {
    throw platform::FileError("install release", folder,
                              "a file lies where the release needs a folder");
  }
  if (platform::same_file(folder, kExtractFolder) || platform::same_file(folder, temp_dir)) {
    throw platform::FileError("install release", folder,
                              "the release would install files into its own extraction folder");
  }
}

// Every target free to take a file, checked before the first move.
void check_targets(const std::string& temp_dir, const std::string& target_dir,
                   const UpdateFilesSet& update_files_set) {
  const char separator = platform::path_separator();
  std::unordered_set<std::string> checked_folders;
  for (const auto& entry : update_files_set) {
    std::string folder = target_dir;
    for (std::size_t start = 0, end; (end = entry.find(separator, start)) != std::string::npos;
         start = end + 1) {
      folder = platform::join(folder, entry.substr(start, end - start));
      if (checked_folders.insert(folder).second) check_folder_on_the_way(folder, temp_dir);
    }
    const std::string target_file = platform::join(target_dir, entry);
    if (platform::is_folder(target_file)) {
      throw platform::FileError("install release", target_file,
                                "a folder lies where the release has a file");
    }
    if (platform::same_file(target_file, kArchiveFile)) {
      throw platform::FileError("install release", target_file,
                                "the release would overwrite the archive it came from");
    }
  }
}

// Pass 2: each entry moved to the same relative path under `target_dir`.
void install(const std::string& temp_dir, const std::string& target_dir,
             const UpdateFilesSet& update_files_set) {
  for (const auto& entry : update_files_set) {
    const std::string source_file = platform::join(temp_dir, entry);
    const std::string target_file = platform::join(target_dir, entry);
    platform::make_folders(platform::folder_part(target_file));
    platform::move_replace(source_file, target_file);
  }
}

// Where a folder lies, for the sweep: the working directory holds the
// updater's own program files, which stay, except the extraction folder in
// it, which is swept like the rest of the installation.
enum class Zone { installation, working_dir, extraction_folder };

Zone zone_of(const std::string& folder, Zone parent) {
  switch (parent) {
    case Zone::installation:
      return platform::same_file(folder, kWorkingDir) ? Zone::working_dir : Zone::installation;
    case Zone::working_dir:
      return platform::same_file(folder, kExtractFolder) ? Zone::extraction_folder
                                                            : Zone::working_dir;
    case Zone::extraction_folder:
      return Zone::extraction_folder;
  }
  return parent;
}

// Pass 3: every file under `target_dir` that the release does not hold is
// deleted, unless its name is protected, it is the archive of this run, or
// it is one of the working directory's own files. Folders stay.
void sweep(const std::string& target_dir, const UpdateFilesSet& update_files_set) {
  // The zone of each folder the walk has yet to yield, found from its parent.
  std::unordered_map<std::string, Zone> zones{{target_dir, zone_of(target_dir, Zone::installation)}};
  platform::walk(target_dir, [&](const platform::WalkedFolder& folder) {
    const auto found = zones.find(folder.path);
    if (found == zones.end()) {
      throw std::logic_error("the walk yielded a folder it did not list: " + folder.path);
    }
    const Zone zone = found->second;
    zones.erase(found);
    for (const auto& name : folder.folders) {
      const std::string path = platform::join(folder.path, name);
      zones.emplace(path, zone_of(path, zone));
    }

    for (const auto& name : folder.files) {
      if (is_protected(name)) continue;
      const std::string file = platform::join(folder.path, name);
      if (same_name(name, kArchiveFile) && platform::same_file(file, kArchiveFile)) continue;
      const std::string relative_path = platform::relative_path(file, target_dir);
      if (update_files_set.contains(relative_path)) continue;
      if (zone == Zone::working_dir) continue;
      platform::delete_file(file);
    }
  });
}

}  // namespace

void replace_installation_files(const std::string& temp_dir) {
  const std::string target_dir = kTargetDir;
  const UpdateFilesSet update_files_set = collect_release(temp_dir);
  check_targets(temp_dir, target_dir, update_files_set);
  install(temp_dir, target_dir, update_files_set);
  sweep(target_dir, update_files_set);
}
