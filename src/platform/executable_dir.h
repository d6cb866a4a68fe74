#pragma once

#include <string>

namespace platform {

/// The folder that holds the running program's executable, as an absolute
/// path in UTF-8.
std::string executable_dir();

}  // namespace platform
