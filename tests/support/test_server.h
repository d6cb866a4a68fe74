#pragma once
// Starts and stops the scripted loopback test server (support/test_server.py).
//
// One TestServer is one child process (python3, standard library only) that
// listens on 127.0.0.1 only, one port per role:
//
//   https       HTTPS origin; certificate for host() (default "github.com"),
//               "localhost" and 127.0.0.1, signed by the test CA (ca_bundle()).
//   http        plain HTTP origin, same routes.
//   untrusted   HTTPS origin, same names and routes, self-signed certificate
//               (not from the test CA): every client must refuse it.
//   proxy       forward proxy: CONNECT host:port (TLS tunnel) and plain
//   proxy2      absolute-URI requests ("GET http://host/path"); two alike, so
//               a test can tell which one a request took.
//   auth_proxy  the same, but answers 407 unless the request carries
//               Proxy-Authorization Basic kProxyUser:kProxyPassword.
//   silent      accepts connections and never sends a byte (connect and
//               stall limits).
//
// The proxies resolve no names: any host maps to 127.0.0.1, port 443 to the
// https origin, port 80 to the http origin, any other port to itself. So
// "https://github.com/x" through a proxy reaches the https origin with the
// real host name (SNI, Host header and certificate check included) without
// DNS. A CONNECT reply carries the header "X-Proxy: tunnel".
//
// Origins close the connection after each response ("Connection: close").
//
// Routes (every origin; query parameters may be combined):
//
//   /body            a body. Parameters:
//     size=N           N bytes (default 0) of the pattern body_bytes(N),
//     fill=zero        ... or N zero bytes,
//     file=PATH        ... or the content of the file PATH (read per request),
//     coding=C         Content-Encoding C (gzip, deflate, zstd, identity, or
//                      several: "gzip,zstd"), the body coded with it (to
//                      announce a coding without applying it, use header=),
//     length=auto      (default) Content-Length: size of the body as sent,
//                      or none with chunked=1,
//     length=none      no Content-Length (the body ends when the connection
//                      closes, or with the last chunk),
//     length=TEXT      Content-Length: TEXT, verbatim ("", "abc", "-1",
//                      "10, 20", "0" ...),
//     length_name=NAME the header's spelling (default "Content-Length"),
//     chunked=1        Transfer-Encoding: chunked, chunks of chunk=N bytes
//                      (default 1000) of the body as sent,
//     status=N         the status code (default 200),
//     header=NAME:VAL  an extra header; may repeat,
//     early=1          a "103 Early Hints" response (header X-Early: yes)
//                      before the real one,
//     cut=K            send only the first K bytes of the (framed) body, then
//                      close the connection without TLS close_notify,
//     stall=K          send only the first K bytes, then hold the connection
//                      open and silent.
//   /redirect/N      N redirects in a row (N >= 1), relative Locations
//                    "/redirect/N-1?...", the last one to `to=URL` (default
//                    "/body?size=10", used verbatim: absolute, or relative to
//                    /redirect/1); code=C sets the status (default 302).
//   kUpdatePath      answers as the route set by set_update_route() /
//                    set_update_file(); 404 until one is set.
//   anything else    404 with the body "not found".
//
// Every request a role sees is recorded (requests()), before the answer is
// sent: for proxies the request line's target ("github.com:443" for
// CONNECT, "http://github.com/x" for plain requests), for origins the path.
//
// Linux only (fork/exec, /proc). The destructor kills the process; so does
// the test binary's death.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

/// One request as a role of the test server saw it.
struct SeenRequest {
  std::string role;    ///< "https", "http", "untrusted", "proxy", "proxy2", "auth_proxy"
  std::string method;  ///< "GET", "CONNECT"
  std::string target;  ///< the request line's target, as sent
  std::string host;    ///< the Host header
};

class TestServer {
 public:
  /// The path a release archive is downloaded from.
  static constexpr const char* kUpdatePath = "/Korvel/velmora_release/archive/master.zip";
  /// The credentials auth_proxy accepts (Basic).
  static constexpr const char* kProxyUser = "proxyuser";
  static constexpr const char* kProxyPassword = "pa:ss@w/rd";

  struct Options {
    /// The name the https origin's certificate is made for (besides
    /// "localhost" and 127.0.0.1).
    std::string host = "github.com";
    /// Fixed ports for the origins, e.g. 443 and 80 for a test that reaches
    /// them directly by host() (root, in a network and mount namespace with
    /// host() mapped to 127.0.0.1 in /etc/hosts). 0: chosen by the system.
    int https_port = 0;
    int http_port = 0;
  };

  /// Makes the test CA and certificates (openssl) in a fresh temporary
  /// folder, starts the server and waits for its ports. Throws
  /// std::runtime_error when it does not come up within 30 s.
  TestServer();
  explicit TestServer(Options options);
  /// Kills the server and removes its folder.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& host() const { return options_.host; }

  int https_port() const { return port("https"); }
  int http_port() const { return port("http"); }
  int untrusted_port() const { return port("untrusted"); }
  int proxy_port() const { return port("proxy"); }
  int proxy2_port() const { return port("proxy2"); }
  int auth_proxy_port() const { return port("auth_proxy"); }
  int silent_port() const { return port("silent"); }
  /// The port of a role by name ("https", "proxy", ...).
  int port(const std::string& role) const;

  /// "https://127.0.0.1:<https port><target>": the origin, directly.
  std::string https_url(const std::string& target) const;
  /// "http://127.0.0.1:<http port><target>".
  std::string http_url(const std::string& target) const;
  /// "https://127.0.0.1:<untrusted port><target>".
  std::string untrusted_url(const std::string& target) const;
  /// "<scheme>://<host()><target>" (default port): reachable only through
  /// a proxy, which maps it to the https or http origin.
  std::string named_url(const std::string& scheme, const std::string& target) const;

  /// "http://127.0.0.1:<port of role>" for "proxy", "proxy2", "auth_proxy"
  /// or "silent".
  std::string proxy_address(const std::string& role = "proxy") const;
  /// auth_proxy's address with the credentials in it, percent-encoded:
  /// "http://proxyuser:pa%3Ass%40w%2Frd@127.0.0.1:<port>"; other
  /// credentials for a wrong-password test.
  std::string auth_proxy_address() const;
  std::string auth_proxy_address(const std::string& user, const std::string& password) const;

  /// The test CA's certificate (PEM): the bundle to trust. For the shipped
  /// binary, copy it as "cacert.pem" beside a copy of the binary.
  std::filesystem::path ca_bundle() const { return folder_ / "ca.pem"; }
  /// The untrusted origin's self-signed certificate (PEM).
  std::filesystem::path untrusted_certificate() const { return folder_ / "untrusted.pem"; }

  /// kUpdatePath serves the file `path` (read on each request, so it may be
  /// rewritten between runs), with its length, status 200.
  void set_update_file(const std::filesystem::path& path);
  /// kUpdatePath answers as `route` would, e.g. "/body?size=10&length=none"
  /// or "/redirect/2?to=/body%3Fsize%3D10".
  void set_update_route(const std::string& route);

  /// Every request seen so far, in order.
  std::vector<SeenRequest> requests() const;
  /// Those seen by `role`.
  std::vector<SeenRequest> requests(const std::string& role) const;
  /// Forgets the requests seen so far.
  void clear_requests();

  /// The pattern body of /body?size=N: byte i is i % 251.
  static std::string body_bytes(std::size_t size);
  /// `text` percent-encoded for a query value or URL user-info part.
  static std::string url_encoded(const std::string& text);

 private:
  void start();

  Options options_;
  TempDir folder_holder_;
  std::filesystem::path folder_;
  int pid_ = -1;
  std::vector<std::pair<std::string, int>> ports_;
};

}  // namespace testing_support
