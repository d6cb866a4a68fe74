#pragma once
// One HTTP GET with a streamed body.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

/// Proxy addresses keyed by URL scheme ("http", "https"). An empty address
/// means a direct connection for that scheme; a scheme missing from the map
/// means a direct connection too. The environment's proxy settings
/// (http_proxy, https_proxy, no_proxy, ...) are never used. An address
/// without a scheme is an "http://" proxy; "https://" and "socks5://" (and
/// the other SOCKS forms) work too. A user name and password in the address
/// (percent-encoded: "http://user:pa%40ss@host:3128") are sent to the proxy
/// (Basic) and never appear in an error's text.
using ProxyMap = std::map<std::string, std::string>;

/// A request that failed: no connection, TLS, certificate, proxy, redirect,
/// a header the client refuses (e.g. a Content-Length that is empty, has
/// letters or is negative), a transfer that broke off or stalled, a body
/// that cannot be decoded. what() reads "HTTP GET <url> (<direct or via
/// proxy scheme://host:port>[, redirect N from <url>]) failed: <reason>";
/// it never holds a proxy's user name or password.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpOptions {
  ProxyMap proxies;
  /// Certificates (PEM) trusted for HTTPS servers and HTTPS proxies, and
  /// no others (no system store). Empty: the file "cacert.pem" in the
  /// executable's folder.
  std::string ca_bundle;
  /// Connecting, proxy tunnel and TLS included, must be done within this.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  /// No byte of the response for this long, once connected, is a stall,
  /// and an error. Time while the caller does not call read() never counts.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
};

/// The final response of a request: after redirects, 1xx responses and a
/// proxy's CONNECT replies, with its headers complete and its body unread.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  /// The response's status code; not examined by the client.
  virtual int status() const = 0;
  /// The value of header `name`, looked up regardless of case, with the
  /// blanks around it removed; a repeated header's values joined by ", "
  /// in the order received (as HTTP defines). No value when the header is
  /// absent.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  /// Reads the next chunk of the body, with any content coding (gzip,
  /// deflate, zstd) undone, into `buffer`: at least one byte and at most
  /// min(buffer.size(), 4096). Returns 0 once the body has ended. Throws
  /// HttpError when the transfer breaks off, stalls or cannot be decoded.
  virtual std::size_t read(std::span<char> buffer) = 0;
};

/// The largest chunk that HttpResponse::read hands out.
inline constexpr std::size_t kHttpChunkSize = 4096;

/// Sends one GET for `url` and returns once the final response's status line
/// and headers are in; throws HttpError when that fails. Redirects (301,
/// 302, 303, 307, 308 with a Location; at most 30, http and https only) are
/// followed by the client, each hop through the proxy of its own scheme.
/// HTTPS servers are verified against `options.ca_bundle` only. Speaks
/// HTTP/1.1; sends "Accept-Encoding: gzip, deflate, zstd" and the fixed
/// "User-Agent: updater/1.0", nothing else of its own. Memory stays bounded
/// whatever the body's size or coding: the body is fetched from the network
/// only as read() asks for it.
std::unique_ptr<HttpResponse> http_get(const std::string& url, const HttpOptions& options);

}  // namespace platform
