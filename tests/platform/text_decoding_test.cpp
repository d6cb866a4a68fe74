/*
 * Checks platform::decode_text, which turns bytes in a named encoding into UTF-8 and throws
 * DecodeError at the first byte it cannot decode. A table of cases drives one test: each expects
 * either a decoded string or the offset of the first bad byte, and every error's text must name
 * the encoding. Further tests cover an unknown encoding name, which carries kNoOffset, and the
 * system encoding, which outside Windows follows LC_ALL even though nothing has called
 * setlocale().
 */
#include "platform/text_decoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using platform::DecodeError;
using platform::decode_text;

struct Case {
  const char* name;
  std::string bytes;
  const char* encoding;
  std::string decoded;  // expected UTF-8, when `error_offset` is empty
  // Offset of the first byte of the failing sequence from the start of the input; e.g. "ab"
  // followed by a cut-off sequence fails at 2, while a lone bad byte at the start gives 0.
  std::optional<std::size_t> error_offset = std::nullopt;
};

// Encoding names are matched regardless of case ("UTF-8" and "utf-8"), and a leading byte-order
// mark is passed through rather than dropped.
const Case kCases[] = {
    {"UTF-8 umlauts", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "UTF-8", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"},
    {"a byte-order mark is kept", "\xEF\xBB\xBF[", "utf-8", "\xEF\xBB\xBF["},
    {"a Latin-1 umlaut is no UTF-8", "gr\xFC\xDF", "UTF-8", "", 2},
    {"a sequence cut off at the end", "ab\xC3", "UTF-8", "", 2},
    {"a lone continuation byte", "a\x80", "UTF-8", "", 1},
    {"an overlong form", "a\xC0\x80", "UTF-8", "", 1},
    {"a surrogate", "a\xED\xA0\x80", "UTF-8", "", 1},
    {"beyond U+10FFFF", "a\xF4\x90\x80\x80", "UTF-8", "", 1},
    {"code page 1252", "\x80 gr\xFC\xDF", "cp1252", "\xE2\x82\xAC gr\xC3\xBC\xC3\x9F"},
    {"1252 leaves 0x81 undefined", "a\x81", "cp1252", "", 1},
    {"1252 leaves 0x8D undefined", "ab\x8D", "cp1252", "", 2},
    {"1252 leaves 0x8F undefined", "\x8F", "cp1252", "", 0},
    {"1252 leaves 0x90 undefined", "a\x90", "cp1252", "", 1},
    {"1252 leaves 0x9D undefined", "a\x9D", "cp1252", "", 1},
};

TEST(TextDecodingTest, DecodesStrictly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      const std::string decoded = decode_text(c.bytes, c.encoding);
      // Fails when the case expected an error but decoding returned a result.
      EXPECT_FALSE(c.error_offset) << "no error";
      EXPECT_EQ(decoded, c.decoded);
    } catch (const DecodeError& error) {
      // An unexpected error ends the whole test, since ASSERT returns from the test body, not just
      // this iteration.
      ASSERT_TRUE(c.error_offset) << error.what();
      EXPECT_EQ(error.offset(), *c.error_offset) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.encoding), std::string::npos) << error.what();
    }
  }
}

TEST(TextDecodingTest, UnknownEncodingIsAnError) {
  try {
    decode_text("a", "no-such-encoding");
    ADD_FAILURE() << "no error";
  } catch (const DecodeError& error) {
    EXPECT_EQ(error.offset(), DecodeError::kNoOffset);
    EXPECT_NE(std::string(error.what()).find("no-such-encoding"), std::string::npos);
  }
}

TEST(TextDecodingTest, SystemEncodingReadsAscii) {
  const std::string name = platform::system_encoding_name();
  ASSERT_FALSE(name.empty());
  // ASCII text must come through unchanged under whatever encoding the system reports.
  EXPECT_EQ(decode_text("[PROXY]\nhttp = a\n", name), "[PROXY]\nhttp = a\n");
  EXPECT_EQ(platform::decode_system_text("plain"), "plain");
}

#ifndef _WIN32
// The locale comes from the environment even though nothing has called
// setlocale(): the process's global locale is still "C" here.
TEST(TextDecodingTest, SystemEncodingFollowsTheEnvironmentsLocale) {
  // Puts LC_ALL back as it was, or removes it, when the test ends.
  struct RestoreLcAll {
    std::optional<std::string> saved;
    RestoreLcAll() {
      if (const char* value = std::getenv("LC_ALL")) saved = value;
    }
    ~RestoreLcAll() {
      if (saved) {
        setenv("LC_ALL", saved->c_str(), 1);
      } else {
        unsetenv("LC_ALL");
      }
    }
  } restore;
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(platform::system_encoding_name(), "UTF-8");
  // These bytes are those of the "a Latin-1 umlaut is no UTF-8" case, so under a UTF-8 locale
  // decoding must throw.
  EXPECT_THROW(platform::decode_system_text("gr\xFC\xDF"), DecodeError);
  setenv("LC_ALL", "C", 1);
  // Switching LC_ALL again must change the reported name, so it is read anew on each call.
  EXPECT_EQ(platform::system_encoding_name(), "ANSI_X3.4-1968");
}
#endif

}  // namespace
