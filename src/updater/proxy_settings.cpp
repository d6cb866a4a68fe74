#include "updater/proxy_settings.h"
#include <stdexcept>
ProxySettings read_proxy_settings(const std::string& config_path) {
  throw std::runtime_error("not built yet: " + config_path);
}
