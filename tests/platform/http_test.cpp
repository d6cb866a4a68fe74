// The HTTP client against the scripted loopback server: bodies and their
// codings, headers, redirects, proxies, certificates, time limits and the
// memory a large body takes.

#include "platform/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/executable_dir.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using platform::http_get;
using platform::HttpError;
using platform::HttpOptions;
using platform::HttpResponse;
using platform::kHttpChunkSize;
using testing_support::SeenRequest;
using testing_support::TestServer;

// Nothing listens here.
constexpr const char* kDeadProxy = "http://127.0.0.1:1";

// Named in lower case so that "ctest -R http" selects these tests.
class http_client : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->clear_requests(); }

  static TestServer& server() { return *server_; }

  static HttpOptions options(platform::ProxyMap proxies = {}) {
    HttpOptions options;
    options.proxies = std::move(proxies);
    options.ca_bundle = server().ca_bundle().string();
    options.connect_timeout = std::chrono::seconds(10);
    options.stall_timeout = std::chrono::seconds(10);
    return options;
  }

  // The whole body, read with `buffer_size`; every chunk must hold at
  // least one byte and at most min(buffer_size, 4096).
  static std::string read_all(HttpResponse& response, std::size_t buffer_size = 3 * kHttpChunkSize) {
    std::string body;
    std::vector<char> buffer(buffer_size);
    while (std::size_t length = response.read(buffer)) {
      EXPECT_LE(length, std::min(buffer_size, kHttpChunkSize));
      body.append(buffer.data(), length);
    }
    EXPECT_EQ(response.read(buffer), 0u) << "a body that has ended stays ended";
    return body;
  }

  // The text of the HttpError that `request` throws; fails the test when
  // it throws none.
  template <class Request>
  static std::string error_of(Request request) {
    try {
      request();
    } catch (const HttpError& error) {
      return error.what();
    }
    ADD_FAILURE() << "no HttpError";
    return {};
  }

  static bool saw(const std::vector<SeenRequest>& requests, const std::string& method,
                  const std::string& target) {
    for (const auto& request : requests) {
      if (request.method == method && request.target == target) return true;
    }
    return false;
  }

 private:
  static TestServer* server_;
};

TestServer* http_client::server_ = nullptr;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* previous = std::getenv(name);
      saved_.push_back({name, previous ? std::optional<std::string>(previous) : std::nullopt});
      setenv(name, value, 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// --- bodies ----------------------------------------------------------------

TEST_F(http_client, BodyArrivesInBoundedChunksThatJoinToTheDecodedBody) {
  struct Case {
    std::string route;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"/body?size=10000", 10000},
      {"/body?size=0", 0},
      {"/body?size=300000&length=none", 300000},
      {"/body?size=300000&chunked=1&chunk=7001", 300000},
      {"/body?size=300000&coding=gzip", 300000},
      {"/body?size=300000&coding=deflate", 300000},
      {"/body?size=300000&coding=zstd", 300000},
      {"/body?size=300000&coding=zstd&chunked=1&chunk=333", 300000},
      {"/body?size=300000&coding=gzip&length=none", 300000},
      {"/body?size=300000&coding=gzip,zstd", 300000},
      {"/body?size=300000&coding=identity", 300000},
  };
  for (const auto& c : cases) {
    for (const std::string& url : {server().https_url(c.route), server().http_url(c.route)}) {
      SCOPED_TRACE(url);
      auto response = http_get(url, options());
      EXPECT_EQ(response->status(), 200);
      EXPECT_EQ(read_all(*response), TestServer::body_bytes(c.size));
    }
  }
}

TEST_F(http_client, ReadHandsOutNoMoreThanTheBufferHolds) {
  auto response = http_get(server().https_url("/body?size=50000&coding=gzip"), options());
  EXPECT_EQ(read_all(*response, 100), TestServer::body_bytes(50000));
}

TEST_F(http_client, ErrorStatusIsDeliveredAsAResponse) {
  auto response = http_get(server().https_url("/body?size=5000&status=404"), options());
  EXPECT_EQ(response->status(), 404);
  EXPECT_EQ(response->header("content-length"), "5000");
  EXPECT_EQ(read_all(*response), TestServer::body_bytes(5000));
}

TEST_F(http_client, BodyThatBreaksOffFailsAfterTheChunksBeforeIt) {
  for (const std::string route :
       {"/body?size=100000&cut=50000", "/body?size=100000&chunked=1&cut=50000"}) {
    for (const std::string& url : {server().https_url(route), server().http_url(route)}) {
      SCOPED_TRACE(url);
      auto response = http_get(url, options());
      std::string received;
      char buffer[kHttpChunkSize];
      const std::string error = error_of([&] {
        while (std::size_t length = response->read(buffer)) received.append(buffer, length);
      });
      EXPECT_NE(error.find(url), std::string::npos) << error;
      EXPECT_GT(received.size(), 0u);
      EXPECT_LT(received.size(), 100000u);
      EXPECT_EQ(received, TestServer::body_bytes(100000).substr(0, received.size()));
    }
  }
}

TEST_F(http_client, BodyThatCannotBeDecodedFails) {
  const std::vector<std::string> routes = {
      "/body?size=1000&header=Content-Encoding:gzip",
      // The connection's end ends the body, but not the gzip stream.
      "/body?size=100000&coding=gzip&length=none&cut=200",
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route);
    auto response = http_get(server().http_url(route), options());
    const std::string error = error_of([&] { read_all(*response); });
    EXPECT_NE(error.find("gzip"), std::string::npos) << error;
  }
  EXPECT_NE(error_of([&] {
              http_get(server().http_url("/body?size=10&header=Content-Encoding:br"), options());
            }).find("\"br\""),
            std::string::npos);
}

// --- headers ---------------------------------------------------------------

TEST_F(http_client, HeadersAreFoundRegardlessOfCase) {
  for (const std::string spelling : {"Content-Length", "CONTENT-LENGTH", "content-length"}) {
    auto response =
        http_get(server().https_url("/body?size=10&length_name=" + spelling), options());
    EXPECT_EQ(response->header("content-length"), "10") << spelling;
    EXPECT_EQ(response->header("Content-Length"), "10") << spelling;
  }
}

TEST_F(http_client, HeaderLookupSeesOnlyTheFinalResponse) {
  auto response = http_get(server().named_url("https", "/body?size=10&early=1&header=X-Dup:a"
                                                       "&header=x-dup:%20b%20"),
                           options({{"https", server().proxy_address()}}));
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->header("x-early"), std::nullopt) << "headers of a 1xx response";
  EXPECT_EQ(response->header("x-proxy"), std::nullopt) << "headers of the CONNECT reply";
  EXPECT_EQ(response->header("x-dup"), "a, b");
  EXPECT_EQ(response->header("location"), std::nullopt);
}

TEST_F(http_client, MissingContentLengthHasNoValue) {
  auto response = http_get(server().https_url("/body?size=10&length=none"), options());
  EXPECT_EQ(response->header("content-length"), std::nullopt);
  EXPECT_EQ(read_all(*response), TestServer::body_bytes(10));
}

TEST_F(http_client, ZeroContentLengthWithAChunkedBodyStillDeliversTheBody) {
  auto response = http_get(server().https_url("/body?size=5000&length=0&chunked=1"), options());
  EXPECT_EQ(response->header("content-length"), "0");
  EXPECT_EQ(read_all(*response), TestServer::body_bytes(5000));
}

TEST_F(http_client, ZeroContentLengthWithoutABodyEndsAtOnce) {
  auto response = http_get(server().https_url("/body?size=0&length=0"), options());
  EXPECT_EQ(response->header("content-length"), "0");
  EXPECT_EQ(read_all(*response), "");
}

TEST_F(http_client, ContentLengthThatLibcurlRefusesIsAnError) {
  for (const std::string value : {"", "abc", "-5"}) {
    const std::string url = server().https_url("/body?size=10&length=" + value);
    const std::string error = error_of([&] { http_get(url, options()); });
    EXPECT_NE(error.find(url), std::string::npos) << error;
  }
}

TEST_F(http_client, ContentLengthListIsHandedOverAsWritten) {
  // libcurl frames the body by the first number; the caller sees the text.
  auto response = http_get(server().https_url("/body?size=10&length=10,%2020"), options());
  EXPECT_EQ(response->header("content-length"), "10, 20");
}

TEST_F(http_client, UpdatePathServesWhatTheTestSets) {
  testing_support::TempDir folder;
  testing_support::write_file(folder / "master.zip", "first");
  server().set_update_file(folder / "master.zip");
  const auto proxies = options({{"https", server().proxy_address()}});
  const std::string url = server().named_url("https", TestServer::kUpdatePath);
  EXPECT_EQ(read_all(*http_get(url, proxies)), "first");
  testing_support::write_file(folder / "master.zip", "second");
  EXPECT_EQ(read_all(*http_get(url, proxies)), "second");

  server().set_update_route("/body?size=10&length=none");
  auto response = http_get(url, proxies);
  EXPECT_EQ(response->header("content-length"), std::nullopt);
  EXPECT_EQ(read_all(*response), TestServer::body_bytes(10));
}

// --- redirects -------------------------------------------------------------

TEST_F(http_client, ThirtyRedirectsAreFollowedAndTheThirtyFirstIsAnError) {
  auto response = http_get(server().https_url("/redirect/30"), options());
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(read_all(*response), TestServer::body_bytes(10));
  EXPECT_EQ(server().requests("https").size(), 31u);

  const std::string error = error_of([&] { http_get(server().https_url("/redirect/31"), options()); });
  EXPECT_NE(error.find("more than 30 redirects"), std::string::npos) << error;
}

TEST_F(http_client, RedirectsOfEveryKindAreFollowed) {
  for (const std::string code : {"301", "302", "303", "307", "308"}) {
    auto response = http_get(
        server().https_url("/redirect/2?code=" + code + "&to=..%2Fbody%3Fsize%3D20"), options());
    EXPECT_EQ(response->status(), 200) << code;
    EXPECT_EQ(read_all(*response), TestServer::body_bytes(20)) << code;
  }
}

TEST_F(http_client, RedirectToAnotherSchemeThanHttpIsAnError) {
  const std::string error = error_of(
      [&] { http_get(server().https_url("/redirect/1?to=ftp%3A%2F%2F127.0.0.1%2Fx"), options()); });
  EXPECT_NE(error.find("neither http nor https"), std::string::npos) << error;
}

TEST_F(http_client, EachRedirectHopTakesTheProxyOfItsScheme) {
  const auto proxies = options({{"https", server().proxy_address("proxy")},
                                {"http", server().proxy_address("proxy2")}});
  const std::string plain_target = server().named_url("http", "/body?size=30");
  auto response = http_get(
      server().named_url("https", "/redirect/2?to=" + TestServer::url_encoded(plain_target)),
      proxies);
  EXPECT_EQ(read_all(*response), TestServer::body_bytes(30));

  const auto first = server().requests("proxy");
  const auto second = server().requests("proxy2");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_TRUE(saw(first, "CONNECT", server().host() + ":443"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(saw(second, "GET", plain_target));
  EXPECT_TRUE(saw(server().requests("http"), "GET", "/body?size=30"));
}

// --- proxies ---------------------------------------------------------------

TEST_F(http_client, ProxyAddressesWithAndWithoutSchemeAndCredentialsWork) {
  const std::string port = std::to_string(server().proxy_port());
  const std::string auth_port = std::to_string(server().auth_proxy_port());
  const std::string credentials =
      std::string(TestServer::kProxyUser) + ":" + TestServer::url_encoded(TestServer::kProxyPassword);
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"proxy", "http://127.0.0.1:" + port},
      {"proxy", "127.0.0.1:" + port},
      {"auth_proxy", server().auth_proxy_address()},
      {"auth_proxy", credentials + "@127.0.0.1:" + auth_port},
  };
  for (const auto& [role, address] : addresses) {
    for (const std::string scheme : {"https", "http"}) {
      SCOPED_TRACE(scheme + " through " + address);
      server().clear_requests();
      auto response =
          http_get(server().named_url(scheme, "/body?size=40"), options({{scheme, address}}));
      EXPECT_EQ(response->status(), 200);
      EXPECT_EQ(read_all(*response), TestServer::body_bytes(40));
      EXPECT_EQ(server().requests(role).size(), 1u);
    }
  }
}

TEST_F(http_client, ProxyErrorsNameTheProxyButNotItsCredentials) {
  const std::vector<std::string> addresses = {
      server().auth_proxy_address(TestServer::kProxyUser, "wrong-secret"),
      "http://" + std::string(TestServer::kProxyUser) + ":" +
          TestServer::url_encoded(TestServer::kProxyPassword) + "@127.0.0.1:1",
      kDeadProxy,
  };
  for (const auto& address : addresses) {
    const std::string url = server().named_url("https", "/body?size=10");
    const std::string error = error_of([&] { http_get(url, options({{"https", address}})); });
    SCOPED_TRACE(error);
    EXPECT_NE(error.find(url), std::string::npos);
    EXPECT_NE(error.find("127.0.0.1:"), std::string::npos) << "names the proxy host";
    for (const std::string secret : {"proxyuser", "wrong-secret", "pa:ss", "ss@w", "pa%3Ass"}) {
      EXPECT_EQ(error.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(http_client, EnvironmentProxySettingsAreIgnored) {
  ScopedEnvironment environment({{"http_proxy", kDeadProxy},
                                 {"https_proxy", kDeadProxy},
                                 {"HTTP_PROXY", kDeadProxy},
                                 {"HTTPS_PROXY", kDeadProxy},
                                 {"ALL_PROXY", kDeadProxy},
                                 {"all_proxy", kDeadProxy},
                                 {"NO_PROXY", "*"},
                                 {"no_proxy", "*"}});
  // No entry, or an empty one: direct, not through the environment's proxy.
  for (const platform::ProxyMap& proxies :
       {platform::ProxyMap{}, platform::ProxyMap{{"https", ""}, {"http", ""}}}) {
    for (const std::string& url : {server().https_url("/body?size=10"),
                                   server().http_url("/body?size=10")}) {
      SCOPED_TRACE(url);
      EXPECT_EQ(read_all(*http_get(url, options(proxies))), TestServer::body_bytes(10));
    }
  }
  // A proxy given is used although no_proxy says "*".
  for (const std::string scheme : {"https", "http"}) {
    server().clear_requests();
    auto response = http_get(server().named_url(scheme, "/body?size=10"),
                             options({{scheme, server().proxy_address()}}));
    EXPECT_EQ(read_all(*response), TestServer::body_bytes(10));
    EXPECT_EQ(server().requests("proxy").size(), 1u) << scheme;
  }
}

TEST_F(http_client, UnusableProxyAddressIsAnError) {
  for (const std::string address : {"ftp://127.0.0.1:21", "http://user:%zz@127.0.0.1:1", "http://"}) {
    const std::string error = error_of(
        [&] { http_get(server().https_url("/body?size=10"), options({{"https", address}})); });
    EXPECT_EQ(error.find("user"), std::string::npos) << error;
  }
}

// --- certificates ----------------------------------------------------------

TEST_F(http_client, ServerCertificateMustVerifyAgainstTheBundle) {
  struct Case {
    std::string name;
    std::string url;
    std::string ca_bundle;
    platform::ProxyMap proxies;
  };
  const std::vector<Case> cases = {
      {"self-signed", server().untrusted_url("/body?size=10"), server().ca_bundle().string(), {}},
      {"bundle without the test CA", server().https_url("/body?size=10"),
       server().untrusted_certificate().string(), {}},
      {"name not on the certificate", "https://elsewhere.example/body?size=10",
       server().ca_bundle().string(), {{"https", server().proxy_address()}}},
      {"no bundle", server().https_url("/body?size=10"),
       (server().ca_bundle().parent_path() / "missing.pem").string(), {}},
      // cacert.pem beside this program, if there is one, lacks the test CA.
      {"default bundle", server().https_url("/body?size=10"), "", {}},
  };
  for (const auto& c : cases) {
    HttpOptions settings = options(c.proxies);
    settings.ca_bundle = c.ca_bundle;
    const std::string error = error_of([&] { http_get(c.url, settings); });
    EXPECT_NE(error.find(c.url), std::string::npos) << c.name << ": " << error;
  }
}

TEST(executable_dir, NamesTheFolderOfTheRunningProgram) {
  const std::filesystem::path folder = platform::executable_dir();
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(std::filesystem::exists(folder / "http_tests")) << folder;
}

// --- time limits -----------------------------------------------------------

TEST_F(http_client, SilenceAfterConnectingIsAStall) {
  HttpOptions settings = options();
  settings.stall_timeout = std::chrono::seconds(1);
  // Within the body.
  auto response = http_get(server().https_url("/body?size=100000&stall=20000"), settings);
  std::string received;
  const std::string error = error_of([&] {
    char buffer[kHttpChunkSize];
    while (std::size_t length = response->read(buffer)) received.append(buffer, length);
  });
  EXPECT_NE(error.find("no data received for 1 s"), std::string::npos) << error;
  EXPECT_EQ(received, TestServer::body_bytes(20000));
  // Before the response.
  const std::string silent = "http://127.0.0.1:" + std::to_string(server().silent_port()) + "/";
  EXPECT_NE(error_of([&] { http_get(silent, settings); }).find("no data received"),
            std::string::npos);
}

TEST_F(http_client, CallerNotReadingIsNoStall) {
  HttpOptions settings = options();
  settings.stall_timeout = std::chrono::seconds(1);
  auto response = http_get(server().https_url("/body?size=2000000"), settings);
  char buffer[kHttpChunkSize];
  std::string body(buffer, response->read(buffer));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  body += read_all(*response);
  EXPECT_EQ(body, TestServer::body_bytes(2000000));
}

TEST_F(http_client, ConnectionIncludingTunnelAndTlsIsBounded) {
  HttpOptions settings = options();
  settings.connect_timeout = std::chrono::seconds(1);
  settings.stall_timeout = std::chrono::hours(1);  // only the connect limit can end these
  const std::string silent = std::to_string(server().silent_port());
  // TLS handshake never answered.
  EXPECT_FALSE(error_of([&] { http_get("https://127.0.0.1:" + silent + "/", settings); }).empty());
  // CONNECT never answered.
  settings.proxies = {{"https", "127.0.0.1:" + silent}};
  EXPECT_FALSE(error_of([&] { http_get(server().named_url("https", "/"), settings); }).empty());
}

// --- memory ----------------------------------------------------------------

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(http_client, LargeBodyReadSlowlyTakesLittleMemory) {
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  // 64 MiB of zeros is a few KiB coded: all of it arrives in one read from
  // the network, and a decoder that decodes all it has would hold 64 MiB.
  for (const std::string route : {"/body?size=67108864&fill=zero&coding=zstd",
                                  "/body?size=67108864&fill=zero&coding=gzip",
                                  "/body?size=67108864&fill=zero"}) {
    SCOPED_TRACE(route);
    const long before = resident_kib();
    auto response = http_get(server().http_url(route), options());
    // Let the server send all it can before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long peak = before;
    std::size_t total = 0;
    bool all_zero = true;
    char buffer[kHttpChunkSize];
    while (std::size_t length = response->read(buffer)) {
      for (std::size_t i = 0; i < length; ++i) all_zero &= buffer[i] == 0;
      total += length;
      if (total % (1024 * 1024) < length) peak = std::max(peak, resident_kib());
    }
    EXPECT_EQ(total, kSize);
    EXPECT_TRUE(all_zero);
    EXPECT_LT(peak - before, 16 * 1024) << "KiB more resident while reading";
  }
}

}  // namespace
