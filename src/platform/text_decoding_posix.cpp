#include "platform/text_decoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

#include "platform/text_decoding_impl.h"

namespace platform {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when there is none
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
// iconv's UTF-8 decoder lets code points above U+10FFFF through, so UTF-8
// is checked here.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char second_min = 0x80, second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  if (byte(at + 1) < second_min || byte(at + 1) > second_max) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

std::string check_utf8(std::string_view bytes, const std::string& encoding) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) throw invalid_character_at(encoding, at);
    at += length;
  }
  return std::string(bytes);
}

class Converter {
 public:
  explicit Converter(const std::string& encoding)
      : handle_(iconv_open("UTF-8", encoding.c_str())) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw DecodeError("unknown encoding " + encoding);
    }
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

std::string convert(std::string_view bytes, const std::string& encoding) {
  Converter converter(encoding);
  std::string out(bytes.size() * 2 + 16, '\0');
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t written = 0;
  bool flushing = false;
  for (;;) {
    char* out_at = out.data() + written;
    std::size_t out_left = out.size() - written;
    const std::size_t result = flushing
                                   ? iconv(converter.get(), nullptr, nullptr, &out_at, &out_left)
                                   : iconv(converter.get(), &in, &in_left, &out_at, &out_left);
    written = out.size() - out_left;
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // a stateful encoding may still owe its closing bytes
      continue;
    }
    const std::size_t offset = bytes.size() - in_left;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EINVAL) {
      throw cut_off_character_at(encoding, offset);
    } else {
      throw invalid_character_at(encoding, offset);
    }
  }
  out.resize(written);
  return out;
}

}  // namespace

std::string system_encoding_name() {
  // newlocale() reads the environment the way setlocale(LC_CTYPE, "") would,
  // but leaves the global locale alone, which other code of the program owns.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }
  if (locale == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
  std::string name = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return name;
}

std::string decode_text(std::string_view bytes, const std::string& encoding_name) {
  if (folded_encoding_name(encoding_name) == "utf8") return check_utf8(bytes, encoding_name);
  return convert(bytes, encoding_name);
}

}  // namespace platform
