/*
 * Returns the running executable's folder on Windows: GetModuleFileNameW fills a doubling buffer,
 * the path is cut at its last separator and returned as UTF-8.
 */
#include "platform/executable_dir.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/utf16_win.h"

namespace platform {

std::string executable_dir() {
  // Long paths: the buffer grows until the whole name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      throw std::runtime_error("GetModuleFileNameW: error " + std::to_string(GetLastError()));
    }
    // A length equal to the buffer size means the name was truncated, so the buffer doubles and
    // the call repeats.
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      const std::size_t separator = path.find_last_of(L"\\/");
      if (separator != std::wstring::npos) path.resize(separator);
      if (!path.empty() && path.back() == L':') path += L'\\';  // a drive's root: "C:\"
      return utf8_from_wide(path);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
