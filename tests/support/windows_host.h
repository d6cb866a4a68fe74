#pragma once
// What the Windows tests need to know about the system they run on.
//
// CI runs the Windows tests under Wine, which differs from Windows in a few
// known ways (it lets a move replace a read-only file; everything runs as
// root, so no access-control refusal can be shown). Tests branch on these
// explicitly, so that the same binary is right on real Windows.

#include <windows.h>

#include <filesystem>
#include <string>

namespace testing_support {

/// True when the program runs under Wine rather than on Windows.
inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/// `path` as UTF-8, the form the platform layer takes. (string() would give
/// the ANSI code page.)
inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// Holds a file open for reading the way a running program holds its files:
/// others may read it, but not write, rename or delete it.
class HeldOpen {
 public:
  explicit HeldOpen(const std::filesystem::path& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (is_open()) ::CloseHandle(handle_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace testing_support
