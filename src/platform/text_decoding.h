#pragma once
// Text of the system's own encoding, turned into UTF-8.
//
// Decoding is strict: bytes that the encoding does not define are an error,
// never replaced or passed through, so that a file in an unexpected encoding
// is reported rather than read as something else. Error texts give the
// encoding's name and a byte offset, never the bytes themselves: the text may
// hold a password.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

/// Bytes that are not text of the encoding, or an encoding that the system
/// does not know.
class DecodeError : public std::runtime_error {
 public:
  static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

  /// `offset`: where the first undecodable byte sequence begins in the
  /// input, or kNoOffset when the error concerns no byte (unknown encoding).
  explicit DecodeError(const std::string& message, std::size_t offset = kNoOffset)
      : std::runtime_error(message), offset_(offset) {}

  /// Offset of the first undecodable byte, or kNoOffset.
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

/// The system's ANSI code page as a name that decode_text() accepts. On
/// Windows the active code page of the process ("cp1252", "cp932"; code page
/// 65001 reads "UTF-8"). Elsewhere the character set of the locale that the
/// environment names (LC_ALL, LC_CTYPE, LANG; "UTF-8", "ANSI_X3.4-1968",
/// ...), queried without touching the process's global locale; a locale
/// that is not installed counts as the "C" locale.
std::string system_encoding_name();

/// Decodes `bytes` from the encoding `encoding_name` into UTF-8, strictly:
/// the first byte sequence that the encoding leaves undefined, or that is
/// cut off at the end, is a DecodeError giving its offset. A byte-order mark
/// is not skipped: it is decoded like any other character.
///
/// Names: on Windows "cp<number>" for a code page and "UTF-8" (letter case
/// and the dash do not matter); elsewhere any name iconv knows, "UTF-8"
/// included. Code page 1252's five undefined bytes (0x81 0x8D 0x8F 0x90
/// 0x9D) are errors on every system. An unknown name is a DecodeError
/// without offset.
std::string decode_text(std::string_view bytes, const std::string& encoding_name);

/// decode_text(bytes, system_encoding_name()): decodes from the system's
/// ANSI code page.
std::string decode_system_text(std::string_view bytes);

}  // namespace platform
