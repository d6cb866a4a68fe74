#pragma once
// Readable names of C++ types, for window titles and error reports.

#include <string>
#include <typeinfo>

namespace platform {

/// The source-level name of `type`, without namespaces' "class "/"struct "
/// prefixes the compiler may add (e.g. "UpdaterApp", "std::runtime_error").
std::string type_name(const std::type_info& type);

}  // namespace platform
