// The parts of the decoding that are the same on every system: the error
// texts, the reading of encoding names and the system text.

#include "platform/text_decoding.h"

#include <cctype>

#include "platform/text_decoding_impl.h"

namespace platform {

DecodeError invalid_character_at(const std::string& encoding, std::size_t offset) {
  return DecodeError(encoding + ": no valid character at byte " + std::to_string(offset), offset);
}

DecodeError cut_off_character_at(const std::string& encoding, std::size_t offset) {
  return DecodeError(encoding + ": character cut off at byte " + std::to_string(offset) +
                         ", the end of the text",
                     offset);
}

std::string folded_encoding_name(const std::string& name) {
  std::string folded;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

std::string decode_system_text(std::string_view bytes) {
  return decode_text(bytes, system_encoding_name());
}

}  // namespace platform
