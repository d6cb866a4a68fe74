/*
 * Turns a std::type_info into a readable name: demangled on GCC-compatible compilers, falling back
 * to the raw name if demangling fails; elsewhere a leading "class " or "struct " is cut.
 */
#include "platform/type_name.h"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace platform {

std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && name) return name.get();
  return type.name();
#else
  std::string name = type.name();
  for (const char* prefix : {"class ", "struct "}) {
    const std::string p = prefix;
    if (name.rfind(p, 0) == 0) return name.substr(p.size());
  }
  return name;
#endif
}

}  // namespace platform
