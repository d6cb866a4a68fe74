#pragma once
// Laying an extracted release over the installation folder.

#include <string>

/// Names of files that are never installed and never deleted, at any depth.
/// Where file names ignore letter case, so does this comparison.
inline constexpr const char* kExcludeFiles[] = {"updater.exe", "config.ini", "token.txt"};

/// The installation folder, relative to the working directory.
inline constexpr const char* kTargetDir = "./../";

/// Installs every unprotected file of the release folder `temp_dir` (a path
/// relative to the working directory, such as "update_temp/velmora_release")
/// at the same relative path under the installation folder "./../", replacing
/// files there and making the folders on the way; then deletes every
/// unprotected file under "./../" that the release does not hold. The sweep
/// spares the working directory's own "master.zip" and every file in and below
/// the working directory outside its "update_temp" (the updater's own files);
/// "update_temp" is swept like the rest. Folders are never deleted; a folder
/// that cannot be listed is passed over by the sweep.
///
/// Refused with a platform::FileError before anything changes: a release
/// folder that is missing, holds no unprotected file, or has a sub-folder that
/// cannot be listed; a target path that is a folder, lies under a file, lies
/// in "update_temp" or is the archive "master.zip" itself.
///
/// Every other file operation error passes on unchanged and ends the call at
/// once: files moved or deleted so far stay so.
void replace_installation_files(const std::string& temp_dir);
