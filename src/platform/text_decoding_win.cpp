#include "platform/text_decoding.h"

#include <windows.h>

#include <cctype>

#include "platform/text_decoding_impl.h"
#include "platform/utf16_win.h"

namespace platform {

namespace {

// "cp1252" -> 1252, "UTF-8" -> CP_UTF8; 0 for any other name.
UINT code_page_named(const std::string& name) {
  const std::string folded = folded_encoding_name(name);
  if (folded == "utf8") return CP_UTF8;
  if (folded.size() < 3 || folded.size() > 7 || folded.compare(0, 2, "cp") != 0) return 0;
  UINT number = 0;
  for (std::size_t i = 2; i < folded.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(folded[i]))) return 0;
    number = number * 10 + static_cast<UINT>(folded[i] - '0');
  }
  return number;
}

// How many bytes the character that begins with `lead` takes. An invalid
// lead byte counts as one byte, which the conversion then rejects.
std::size_t character_length(UINT code_page, const CPINFO& info, unsigned char lead) {
  if (lead < 0x80) return 1;
  if (code_page == CP_UTF8) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 1;
  }
  if (info.MaxCharSize == 2 && IsDBCSLeadByteEx(code_page, lead)) return 2;
  return 1;
}

// Windows passes a byte that a single-byte code page leaves undefined
// through as the C1 control of the same number (0x81 -> U+0081 in 1252) or,
// in some code pages, maps it into the private use area; the conversion's
// strict flag does not reject these everywhere (Wine accepts them). No ANSI
// code page defines either as a character, so they mark undefined bytes.
bool marks_undefined_byte(wchar_t unit) {
  return (unit >= 0x80 && unit <= 0x9F) || (unit >= 0xE000 && unit <= 0xF8FF);
}

}  // namespace

std::string system_encoding_name() {
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8) return "UTF-8";
  return "cp" + std::to_string(code_page);
}

std::string decode_text(std::string_view bytes, const std::string& encoding_name) {
  const UINT code_page = code_page_named(encoding_name);
  CPINFO info{};
  if (code_page == 0 || !IsValidCodePage(code_page) || !GetCPInfo(code_page, &info)) {
    throw DecodeError("unknown encoding " + encoding_name);
  }
  // One character at a time, so that an error can name its offset.
  std::wstring wide;
  wide.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {  // every ANSI code page is ASCII below 0x80
      wide.push_back(static_cast<wchar_t>(lead));
      ++at;
      continue;
    }
    const std::size_t length = character_length(code_page, info, lead);
    if (length > bytes.size() - at) throw cut_off_character_at(encoding_name, at);
    wchar_t units[4];
    const int count = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data() + at,
                                          static_cast<int>(length), units, 4);
    if (count <= 0) throw invalid_character_at(encoding_name, at);
    if (info.MaxCharSize == 1 && count == 1 && marks_undefined_byte(units[0])) {
      throw invalid_character_at(encoding_name, at);
    }
    wide.append(units, static_cast<std::size_t>(count));
    at += length;
  }
  return utf8_from_wide(wide);
}

}  // namespace platform
