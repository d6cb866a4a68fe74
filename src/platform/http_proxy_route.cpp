#include "platform/http_proxy_route.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string_view>

namespace platform::http_detail {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The proxy kinds libcurl speaks.
constexpr std::array<std::string_view, 6> kProxySchemes = {"http",   "https",   "socks4",
                                                           "socks4a", "socks5", "socks5h"};

HttpError unusable(const std::string& url_scheme, const std::string& why) {
  return HttpError("the proxy address for " + url_scheme + " URLs cannot be used: " + why);
}

// A part of `url`, or empty when it has none.
std::string part(CURLU* url, CURLUPart which, unsigned int flags, bool& failed) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, which, &text, flags);
  std::string value;
  if (code == CURLUE_OK) {
    value = text;
  } else if (code != CURLUE_NO_USER && code != CURLUE_NO_PASSWORD && code != CURLUE_NO_PORT) {
    failed = true;
  }
  curl_free(text);
  return value;
}

}  // namespace

ProxyRoute proxy_route(const ProxyMap& proxies, const std::string& url_scheme) {
  const auto entry = proxies.find(url_scheme);
  if (entry == proxies.end() || entry->second.empty()) return {{}, {}, {}, "direct"};

  std::string address = entry->second;
  if (address.find("://") == std::string::npos) address = "http://" + address;

  UrlHandle url(curl_url());
  if (!url) throw unusable(url_scheme, "out of memory");
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    throw unusable(url_scheme, "it is not a valid URL");
  }
  bool failed = false;
  ProxyRoute route;
  route.user = part(url.get(), CURLUPART_USER, CURLU_URLDECODE, failed);
  route.password = part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE, failed);
  const std::string scheme = part(url.get(), CURLUPART_SCHEME, 0, failed);
  const std::string host = part(url.get(), CURLUPART_HOST, 0, failed);
  const std::string port = part(url.get(), CURLUPART_PORT, 0, failed);
  if (failed) throw unusable(url_scheme, "its user name or password is not validly encoded");
  bool known_scheme = false;
  for (std::string_view candidate : kProxySchemes) known_scheme |= scheme == candidate;
  if (!known_scheme) throw unusable(url_scheme, "\"" + scheme + "\" is not a proxy scheme");
  if (host.empty()) throw unusable(url_scheme, "it names no host");

  route.proxy = scheme + "://" + host + (port.empty() ? "" : ":" + port);
  route.description = "via proxy " + route.proxy;
  return route;
}

}  // namespace platform::http_detail
