#pragma once
// Laying an extracted release over the installation folder.

#include <string>

/// Names of files that are never installed and never deleted, at any depth.
inline constexpr const char* kExcludeFiles[] = {"updater.exe", "config.ini", "token.txt"};

/// The installation folder, relative to the working directory.
inline constexpr const char* kTargetDir = "./../";

/// Installs every unprotected file of the release folder `temp_dir` at the
/// same relative path under the installation folder "./../", then deletes
/// every unprotected file there that the release does not hold, sparing the
/// working directory's own "master.zip" and its other files outside
/// "update_temp". Folders are never deleted. A release folder that is missing
/// or holds no unprotected file, and a target path that is a folder or lies
/// under a file, are errors before anything changes. Every file operation
/// error passes on unchanged.
void replace_installation_files(const std::string& temp_dir);
