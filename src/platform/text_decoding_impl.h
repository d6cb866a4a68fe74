#pragma once
// The parts of the decoding that text_decoding.cpp shares with
// text_decoding_posix.cpp and text_decoding_win.cpp only.

#include <cstddef>
#include <string>

#include "platform/text_decoding.h"

namespace platform {

/// The error for bytes at `offset` that are no character of `encoding`.
DecodeError invalid_character_at(const std::string& encoding, std::size_t offset);

/// The error for a character that begins at `offset` and is cut off by the
/// end of the text.
DecodeError cut_off_character_at(const std::string& encoding, std::size_t offset);

/// `name` without dashes and underscores, in lower case ("UTF-8" gives
/// "utf8"): the form in which two spellings of one encoding name match.
std::string folded_encoding_name(const std::string& name);

}  // namespace platform
