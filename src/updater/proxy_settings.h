#pragma once
// The proxies of the download, as the installation's configuration gives them.

#include <map>
#include <string>

/// Proxy addresses keyed by URL scheme: exactly "http" and "https".
using ProxySettings = std::map<std::string, std::string>;

/// Reads the keys `http` and `https` of section `PROXY` from the INI file
/// `config_path`. A missing or unreadable file holds no sections. Throws the
/// reader's error for a missing section or key, a file that breaks the INI
/// form or cannot be decoded, or a value the percent rule does not allow;
/// the error names file, section, key and line but never a value.
ProxySettings read_proxy_settings(const std::string& config_path);
