#pragma once
// File trees laid out for a test, and the FileError of a file operation.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace testing_support {

/// Files by '/'-separated path, mapped to their content.
using Tree = std::map<std::string, std::string>;

/// The content that marks an empty folder in a Tree.
inline constexpr const char* kFolder = "<folder>";

/// Writes every file of `tree` below `base`, making the folders above it;
/// an entry whose content is kFolder is made as an empty folder.
void lay_out(const std::filesystem::path& base, const Tree& tree);

/// Makes `levels` nested folders of 200-character names in the working
/// directory, each from inside its parent so that no path that the test
/// hands the system grows too long, and runs `body` in the deepest one.
/// Returns the folders' path, joined with the system's separator.
std::string in_deep_folder(int levels, const std::function<void()>& body);

/// The FileError that `body` throws; nothing, and a failed test, when it
/// throws none.
std::optional<platform::FileError> file_error(const std::function<void()>& body);

/// The path of the FileError that `body` throws; "<none>", and a failed
/// test, when it throws none.
std::string failure_path(const std::function<void()>& body);

}  // namespace testing_support
