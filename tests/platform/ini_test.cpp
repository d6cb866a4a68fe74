#include "platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using platform::IniError;
using platform::IniFile;
using testing_support::TempDir;
using testing_support::write_file;

// Every file below that fails hides this text in a value or a malformed line:
// no error may ever repeat it.
constexpr const char* kSecret = "s3cret";

struct Case {
  const char* name;
  const char* text;
  const char* key;                          // looked up in section PROXY
  const char* value;                        // expected value; nullptr: an error
  std::vector<std::string> error_parts = {};  // each must appear in the error
};

const Case kCases[] = {
    {"keys in upper case are found", "[PROXY]\nHTTP = a\n", "http", "a"},
    {"keys are looked up in any case", "[PROXY]\nhttps = b\n", "Https", "b"},
    {"section names match exactly", "[proxy]\nhttp = a\n", "http", nullptr,
     {"config.ini: no section 'PROXY'"}},
    {"blanks inside the brackets belong to the name", "[ PROXY ]\nhttp = a\n", "http", nullptr,
     {"no section 'PROXY'"}},
    {"blanks around a header are dropped", "  [PROXY]\t\nhttp = a\n", "http", "a"},
    {"empty value", "[PROXY]\nhttp =\n", "http", ""},
    {"blanks around a value dropped, inside kept", "[PROXY]\n  http \t=   a  b \t\n", "http",
     "a  b"},
    {"a remark after the value belongs to it", "[PROXY]\nhttp = a ; remark # more\n", "http",
     "a ; remark # more"},
    {"the first separator ends the key", "[PROXY]\nhttp: a=b:c\n", "http", "a=b:c"},
    {"comments and empty lines", "# top\n\n[PROXY]\n; remark\n   # indented remark\nhttp = a\n",
     "http", "a"},
    {"other sections and keys are ignored",
     "[OTHER]\nhttp = x\n[PROXY]\nftp = y\nhttp = a\nnote = z\n", "http", "a"},
    {"CRLF line ends", "[PROXY]\r\nhttp = a\r\n", "http", "a"},
    {"CR line ends", "[PROXY]\rhttp = a\r", "http", "a"},
    {"missing key", "[PROXY]\nhttps = b\n", "http", nullptr,
     {"config.ini: no key 'http' in section 'PROXY'"}},

    {"DEFAULT keys are found in every section", "[DEFAULT]\nhttp = d\n[PROXY]\n", "http", "d"},
    {"a section overrides DEFAULT", "[DEFAULT]\nhttp = d\n[PROXY]\nhttp = p\n", "http", "p"},
    {"DEFAULT is no section of its own", "[DEFAULT]\nhttp = d\n", "http", nullptr,
     {"no section 'PROXY'"}},
    {"DEFAULT may occur twice", "[DEFAULT]\nx = 1\n[PROXY]\n[DEFAULT]\nhttp = d\n", "http", "d"},

    {"a deeper line continues the value", "[PROXY]\nhttp = a\n  https = b\n", "http",
     "a\nhttps = b"},
    {"so the indented key is missing", "[PROXY]\nhttp = a\n  https = b\n", "https", nullptr,
     {"no key 'https' in section 'PROXY'"}},
    {"empty lines inside a continued value kept, at its end dropped",
     "[PROXY]\n http = a\n\n   b\n\n\n https = c\n", "http", "a\n\nb"},
    {"a comment inside a continued value is skipped", "[PROXY]\nhttp = a\n  # no\n  b\n",
     "http", "a\nb"},
    {"a continued value may start empty", "[PROXY]\nhttp =\n  a\n", "http", "\na"},

    {"\"%%\" reads as one percent sign", "[PROXY]\nhttp = a%%b%%\n", "http", "a%b%"},
    {"a reference to a key of the section", "[PROXY]\nport = 3128\nhttp = h:%(PORT)s/%(port)s\n",
     "http", "h:3128/3128"},
    {"a reference to DEFAULT, through another reference",
     "[DEFAULT]\nhost = h\nurl = http://%(host)s\n[PROXY]\nhttp = %(url)s:1\n", "http",
     "http://h:1"},
    {"a referenced value's own \"%%\"", "[PROXY]\np = 50%%\nhttp = %(p)s\n", "http", "50%"},
    {"a percent sign with two hex digits", "[PROXY]\nhttp = http://u:s3cret%41@h\n", "http",
     nullptr, {"config.ini, line 2", "key 'http' in section 'PROXY'", "'%'"}},
    {"a percent sign at the end", "[PROXY]\nhttp = s3cret%\n", "http", nullptr, {"'%'"}},
    {"a reference without its closing s", "[PROXY]\nhttp = %(s3cret)d\n", "http", nullptr,
     {"'%'"}},
    {"an unclosed reference", "[PROXY]\nhttp = %(s3cret\n", "http", nullptr, {"'%'"}},
    {"an empty reference", "[PROXY]\nhttp = %()s\n", "http", nullptr, {"'%'"}},
    {"a bad percent sign in a referenced value", "[PROXY]\npw = s3cret%\nhttp = %(pw)s\n",
     "http", nullptr, {"line 2", "key 'pw'", "reading key 'http'"}},
    {"a reference to a missing key", "[PROXY]\nhttp = %(s3cret)s\n", "http", nullptr,
     {"line 2", "key 'http'", "refers to a key that is in neither"}},
    {"a key that refers to itself", "[PROXY]\nhttp = s3cret%(HTTP)s\n", "http", nullptr,
     {"key 'http'", "refers to itself"}},
    {"keys that refer to each other", "[PROXY]\nhttp = %(a)s\na = s3cret%(b)s\nb = %(http)s\n",
     "http", nullptr, {"refers to itself"}},
    {"a broken value elsewhere is no error", "[PROXY]\nother = %(other)s %\nhttp = a\n", "http",
     "a"},

    {"a line before the first section", "# remark\nhttp = s3cret\n[PROXY]\nhttp = a\n", "http",
     nullptr, {"config.ini, line 2", "before the first section header"}},
    {"a section twice", "[PROXY]\nhttp = s3cret\n[OTHER]\n[PROXY]\n", "http", nullptr,
     {"config.ini, line 4", "section 'PROXY' occurs a second time (first at line 1)"}},
    {"a key twice, in another case", "[PROXY]\nhttp = s3cret\nHTTP = other\n", "http", nullptr,
     {"config.ini, line 3", "key 'HTTP' occurs a second time in section 'PROXY'"}},
    {"a key twice with equal values", "[PROXY]\nhttp = s3cret\nhttp = s3cret\n", "http", nullptr,
     {"line 3", "key 'http'"}},
    {"a key twice in DEFAULT", "[DEFAULT]\nhttp = a\n[DEFAULT]\nhttp = s3cret\n[PROXY]\n", "http",
     nullptr, {"line 4", "section 'DEFAULT'"}},
    {"malformed lines are reported together",
     "[PROXY]\nhttp = a\ns3cret\nhttps = b\n= s3cret\n  s3cret: x\n", "http", nullptr,
     {"config.ini, lines 3, 5:"}},
    {"a line with a key but no separator", "[PROXY]\nhttp s3cret\n", "http", nullptr,
     {"config.ini, line 2:"}},
};

TEST(IniFileTest, ReadsTheFormAndTheValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      const std::string value = IniFile::parse(c.text, "config.ini").value("PROXY", c.key);
      if (c.value == nullptr) {
        ADD_FAILURE() << "no error; value read: " << value;
      } else {
        EXPECT_EQ(value, c.value);
      }
    } catch (const IniError& error) {
      const std::string message = error.what();
      EXPECT_EQ(c.value, nullptr) << "unexpected error: " << message;
      for (const std::string& part : c.error_parts) {
        EXPECT_NE(message.find(part), std::string::npos) << message << "\nlacks: " << part;
      }
      EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    }
  }
}

TEST(IniFileTest, DefaultIsNoSectionButItsKeysCanBeRead) {
  const IniFile file = IniFile::parse("[DEFAULT]\nhttp = d\n[PROXY]\n", "config.ini");
  EXPECT_TRUE(file.has_section("PROXY"));
  EXPECT_FALSE(file.has_section("DEFAULT"));
  EXPECT_FALSE(file.has_section("proxy"));
  EXPECT_EQ(file.value("DEFAULT", "HTTP"), "d");
}

TEST(IniFileTest, MissingFileOrFolderHoldsNoSections) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder.ini");
  for (const std::string& path : {(dir / "missing.ini").string(), (dir / "folder.ini").string()}) {
    SCOPED_TRACE(path);
    const IniFile file = IniFile::read(path);
    EXPECT_FALSE(file.file_was_read());
    EXPECT_FALSE(file.has_section("PROXY"));
    try {
      file.value("PROXY", "http");
      ADD_FAILURE() << "no error";
    } catch (const IniError& error) {
      EXPECT_NE(std::string(error.what()).find(path + ": no section 'PROXY' (the file does not exist"),
                std::string::npos)
          << error.what();
    }
  }
}

TEST(IniFileTest, ByteOrderMarkStandsBeforeTheFirstSection) {
  TempDir dir;
  const std::string path = (dir / "config.ini").string();
  write_file(path, "\xEF\xBB\xBF[PROXY]\nhttp = a\n");
  try {
    IniFile::read(path, "UTF-8");
    ADD_FAILURE() << "no error";
  } catch (const IniError& error) {
    EXPECT_NE(std::string(error.what()).find(path + ", line 1: a line that is not a comment stands "
                                                    "before the first section header"),
              std::string::npos)
        << error.what();
  }
}

TEST(IniFileTest, DecodesTheFileAndNamesTheLineThatCannotBeDecoded) {
  TempDir dir;
  const std::string path = (dir / "config.ini").string();
  write_file(path, "[PROXY]\r\nhttp = gr\xFC\xDF\r\n");
  EXPECT_EQ(IniFile::read(path, "cp1252").value("PROXY", "http"), "gr\xC3\xBC\xC3\x9F");

  write_file(path, "[PROXY]\r\n\r\nhttp = s3cret\xFC\r\n");
  try {
    IniFile::read(path, "UTF-8");
    ADD_FAILURE() << "no error";
  } catch (const IniError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(path + ", line 3: cannot be decoded"), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
  }
}

TEST(IniFileTest, PathIsUtf8) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Einstellungen-\u00e4");
  write_file(folder / "config.ini", "[PROXY]\nhttp = a\n");
  const std::u8string utf8 = (folder / "config.ini").u8string();
  const IniFile file = IniFile::read(std::string(utf8.begin(), utf8.end()));
  EXPECT_TRUE(file.file_was_read());
  EXPECT_EQ(file.value("PROXY", "http"), "a");
}

}  // namespace
