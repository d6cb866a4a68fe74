// The configuration file as a Windows editor saves it: in the system's ANSI
// code page, 1252 on an English or German Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/ini.h"
#include "platform/text_decoding.h"
#include "support/temp_dir.h"
#include "support/windows_host.h"
#include "updater/proxy_settings.h"

namespace {

using testing_support::ScopedWorkingDir;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ProxySettingsWin, ConfigurationIsReadInCodePage1252) {
  if (::GetACP() != 1252) {
    // The Wine wrapper sets a locale with code page 1252; on Windows the
    // code page is the machine's.
    ASSERT_FALSE(testing_support::running_under_wine()) << "code page " << ::GetACP();
    GTEST_SKIP() << "the system's code page is " << ::GetACP() << ", not 1252";
  }
  EXPECT_EQ(platform::system_encoding_name(), "cp1252");

  TempDir dir;
  std::filesystem::create_directories(dir / "app/updater");
  const ScopedWorkingDir in_updater(dir / "app/updater");
  const struct {
    const char* name;
    std::string file;
    std::string http;  // as UTF-8; empty when reading fails
  } cases[] = {
      {"an umlaut", "[PROXY]\nhttp = http://m\xE4ller:pw@proxy:3128\nhttps =\n",
       "http://m\xC3\xA4ller:pw@proxy:3128"},
      {"the euro sign, where 1252 and Latin-1 differ", "[PROXY]\nhttp = \x80\nhttps =\n",
       "\xE2\x82\xAC"},
      // Windows maps the byte to a control character; the reader refuses it.
      {"a byte that 1252 leaves undefined", "[PROXY]\nhttp = a\x81\nhttps =\n", ""},
      // UTF-8 is not what the system's code page says: read as 1252, the
      // umlaut's two bytes are two other characters.
      {"an umlaut saved as UTF-8", "[PROXY]\nhttp = m\xC3\xA4ller\nhttps =\n",
       "m\xC3\x83\xC2\xA4ller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("../config.ini", c.file);
    if (c.http.empty()) {
      EXPECT_THROW(read_proxy_settings("./../config.ini"), platform::IniError);
    } else {
      const ProxySettings expected{{"http", c.http}, {"https", ""}};
      EXPECT_EQ(read_proxy_settings("./../config.ini"), expected);
    }
  }
}

}  // namespace
