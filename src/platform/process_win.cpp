#include <windows.h>

#include <optional>
#include <utility>

#include "platform/process.h"
#include "platform/utf16_win.h"

namespace platform {

namespace {

ProcessError start_error(const std::string& path, const std::string& reason) {
  return ProcessError("start " + path + ": " + reason);
}

// Paths arrive as UTF-8; the narrow Windows calls would read them in the
// ANSI code page instead.
std::wstring wide_path(const std::string& path) {
  std::optional<std::wstring> wide = wide_from_utf8(path);
  if (!wide) throw start_error(path, "the path is not valid UTF-8");
  return std::move(*wide);
}

// The system's text for `code`, without its trailing line break.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  const std::string reason = utf8_from_wide(text);
  return (reason.empty() ? "system error" : reason) + " (" + std::to_string(code) + ")";
}

}  // namespace

void start_process(const std::string& path) {
  const std::wstring program = wide_path(path);
  // The program is named on its own, so the system never searches for it
  // elsewhere; the command line repeats it, quoted, as the child's argv[0].
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, 0, nullptr, nullptr, &startup, &started)) {
    throw start_error(path, system_message(GetLastError()));
  }
  // Closing the handles lets the child run on with no hold from this process.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

}  // namespace platform
