#include "updater/proxy_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ini.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedWorkingDir;
using testing_support::TempDir;
using testing_support::write_file;

// The layout the program runs in: the configuration lies in the parent of
// the working directory.
class ProxySettingsTest : public ::testing::Test {
 protected:
  ProxySettingsTest() { std::filesystem::create_directories(dir_ / "app" / "updater"); }

  void write_config(const std::string& text) { write_file(dir_ / "app" / "config.ini", text); }

  // The error text of reading the configuration from the working directory
  // app/updater, or "" when reading succeeded.
  std::string read_error() {
    ScopedWorkingDir in_updater(dir_ / "app" / "updater");
    try {
      read_proxy_settings("./../config.ini");
    } catch (const platform::IniError& error) {
      return error.what();
    }
    return "";
  }

  TempDir dir_;
};

TEST_F(ProxySettingsTest, ReadsBothKeysFromTheParentFolder) {
  write_config("[OTHER]\nhttp = x\n\n[PROXY]\nHTTP = http://proxy:3128\nHttps =\nftp = y\n");
  ScopedWorkingDir in_updater(dir_ / "app" / "updater");
  const ProxySettings expected{{"http", "http://proxy:3128"}, {"https", ""}};
  EXPECT_EQ(read_proxy_settings("./../config.ini"), expected);
}

TEST_F(ProxySettingsTest, MissingFileIsTheMissingSectionError) {
  EXPECT_NE(read_error().find("./../config.ini: no section 'PROXY'"), std::string::npos);
}

TEST_F(ProxySettingsTest, EachKeyIsRequired) {
  write_config("[PROXY]\nhttps = a\n");
  EXPECT_NE(read_error().find("no key 'http' in section 'PROXY'"), std::string::npos);
  // Indented under `http`, the `https` line is part of its value.
  write_config("[PROXY]\nhttp = a\n    https = b\n");
  EXPECT_NE(read_error().find("no key 'https' in section 'PROXY'"), std::string::npos);
}

TEST_F(ProxySettingsTest, FileSavedWithByteOrderMarkFails) {
  // Whatever the system's code page, the mark's bytes are no section header
  // (or cannot be decoded at all).
  write_config("\xEF\xBB\xBF[PROXY]\nhttp = a\nhttps = b\n");
  EXPECT_NE(read_error().find("./../config.ini, line 1"), std::string::npos);
}

TEST_F(ProxySettingsTest, ErrorsNeverShowThePassword) {
  const char* const files[] = {
      "[PROXY]\nhttp = http://user:pa%2Fss@proxy:3128\nhttps = b\n",
      "[PROXY]\nhttp = a\nhttps = http://user:pa%2Fss@proxy:3128\n",
      "[PROXY]\nhttp = a\nhttp://user:pa%2Fss@proxy:3128\n",
      "[PROXY]\nhttp = a\nhttps = b\npa%2Fss@proxy\n",
      "http://user:pa%2Fss@proxy:3128\n[PROXY]\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    write_config(file);
    const std::string error = read_error();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("pa%2Fss"), std::string::npos) << error;
    EXPECT_EQ(error.find("pa/ss"), std::string::npos) << error;
  }
}

}  // namespace
