#pragma once
// Text of the system's own encoding, turned into UTF-8.

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

/// Bytes that are not text of the system's encoding.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The system's ANSI code page as a name ("cp1252", "UTF-8", ...): on
/// Windows the active code page; elsewhere the locale's character set.
std::string system_encoding_name();

/// Decodes `bytes` from the system's ANSI code page into UTF-8, strictly:
/// a byte sequence that the code page leaves undefined is a DecodeError
/// giving its offset. A byte-order mark is not skipped.
std::string decode_system_text(std::string_view bytes);

}  // namespace platform
