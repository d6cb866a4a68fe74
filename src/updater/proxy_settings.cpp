#include "updater/proxy_settings.h"

#include <utility>

#include "platform/ini.h"

ProxySettings read_proxy_settings(const std::string& config_path) {
  // Read whole before the first lookup, and assign nothing until both keys
  // are found: a half-configured proxy map must never reach the download.
  const platform::IniFile config = platform::IniFile::read(config_path);
  std::string http = config.value("PROXY", "http");
  std::string https = config.value("PROXY", "https");
  return ProxySettings{{"http", std::move(http)}, {"https", std::move(https)}};
}
