#pragma once
// Text between UTF-8, the form it takes everywhere in this program, and
// UTF-16, the form the system's wide-character calls take. For the Windows
// sources of the platform layer only.

#include <windows.h>

#include <optional>
#include <string>

namespace platform {

/// `text` as UTF-16; nothing when `text` is not valid UTF-8. An empty
/// `text` gives an empty result.
inline std::optional<std::wstring> wide_from_utf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

/// `wide` as UTF-8; nothing when it holds an unpaired surrogate, which
/// UTF-8 cannot write.
inline std::optional<std::string> strict_utf8_from_wide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), size, nullptr, nullptr);
  return text;
}

/// `wide` as UTF-8; an unpaired surrogate, which UTF-8 cannot write, comes
/// out as the system's replacement character.
inline std::string utf8_from_wide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

}  // namespace platform
