#pragma once
// Which proxy a request for one URL goes through, taken apart so that
// credentials never travel inside a text libcurl may quote in a message.

#include <string>

#include "platform/http.h"

namespace platform::http_detail {

struct ProxyRoute {
  /// The proxy for libcurl ("scheme://host:port/"), without credentials;
  /// empty for a direct connection.
  std::string proxy;
  /// Percent-decoded user name and password from the proxy address; both
  /// empty when it has none.
  std::string user;
  std::string password;
  /// For messages: "direct" or "via proxy scheme://host:port".
  std::string description;
};

/// The route for a URL of `url_scheme` ("http" or "https"): the proxy map's
/// entry for that scheme, where an entry that is missing or empty means a
/// direct connection and an address without a scheme an "http://" proxy.
/// Throws HttpError, naming the scheme but not the address (which may hold
/// a password), when the address is not a usable proxy URL.
ProxyRoute proxy_route(const ProxyMap& proxies, const std::string& url_scheme);

}  // namespace platform::http_detail
