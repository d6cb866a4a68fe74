#include "platform/http_transfer.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/executable_dir.h"
#include "platform/fs.h"
#include "platform/http_content_coding.h"

namespace platform::http_detail {
namespace {

// libcurl hands the body over in parts of at most CURL_MAX_WRITE_SIZE;
// the queue takes two, so that one can come in while the last is taken.
constexpr std::size_t kBodyQueueSize = 2 * CURL_MAX_WRITE_SIZE;
// Some Git hosting servers refuse archive downloads without one.
constexpr const char* kUserAgent = "updater/1.0";
constexpr const char* kCertificateBundleName = "cacert.pem";

void initialise_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw HttpError(std::string("cannot start libcurl: ") + curl_easy_strerror(result));
  }
}

// `url` without a user name or password in it, for messages.
std::string display_url(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string shown = url;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
    char* text = nullptr;
    if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) shown = text;
    curl_free(text);
  }
  curl_url_cleanup(parsed);
  return shown;
}

std::string describe_duration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Shorter secrets are left alone: they would match inside ordinary words
// ("p" in "port") and garble the message, and libcurl is never handed a
// secret inside a text it could quote.
constexpr std::size_t kShortestScrubbedSecret = 4;

void replace_all(std::string& text, const std::string& secret) {
  if (secret.size() < kShortestScrubbedSecret) return;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

}  // namespace

Transfer::Transfer(const std::string& url, const ProxyRoute& route, const HttpOptions& options,
                   std::string context)
    : url_(url),
      display_url_(display_url(url)),
      route_(route),
      context_(std::move(context)),
      stall_timeout_(options.stall_timeout),
      body_(kBodyQueueSize) {
  initialise_curl_once();
  std::string ca_bundle = options.ca_bundle;
  if (ca_bundle.empty()) {
    try {
      ca_bundle = join(executable_dir(), kCertificateBundleName);
    } catch (const std::exception& failure) {
      throw error(std::string("cannot find the certificate bundle: ") + failure.what());
    }
  }
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  request_headers_ = curl_slist_append(
      nullptr, ("Accept-Encoding: " + std::string(kAcceptedContentCodings)).c_str());
  if (!easy_ || !multi_ || !request_headers_) {
    release();
    throw error("cannot start libcurl (out of memory)");
  }
  const char* no_folder = nullptr;
  CURLcode failed = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (failed == CURLE_OK) failed = curl_easy_setopt(easy_, option, value);
  };
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Over HTTP/2 a paused stream goes on receiving up to its window (many
  // MiB); HTTP/1.1 stops reading the socket.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_USERAGENT, kUserAgent);
  set(CURLOPT_HTTPHEADER, request_headers_);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);

  // An empty proxy means a direct connection, and an empty no-proxy list
  // keeps NO_PROXY from bypassing a proxy given: the environment's proxy
  // settings never apply.
  set(CURLOPT_PROXY, route_.proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  if (!route_.user.empty() || !route_.password.empty()) {
    set(CURLOPT_PROXYUSERNAME, route_.user.c_str());
    set(CURLOPT_PROXYPASSWORD, route_.password.c_str());
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Only the bundle: Debian's libcurl also trusts a built-in folder.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, ca_bundle.c_str());
  set(CURLOPT_CAPATH, no_folder);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_CAINFO, ca_bundle.c_str());
  set(CURLOPT_PROXY_CAPATH, no_folder);

  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE));
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
  set(CURLOPT_PREREQDATA, static_cast<void*>(this));
  if (failed != CURLE_OK) {
    const std::string reason = curl_easy_strerror(failed);
    release();
    throw error("cannot set up the request: " + reason);
  }
  const CURLMcode added = curl_multi_add_handle(multi_, easy_);
  if (added != CURLM_OK) {
    release();
    throw error(std::string("cannot start the request: ") + curl_multi_strerror(added));
  }
}

Transfer::~Transfer() { release(); }

void Transfer::release() {
  if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  curl_slist_free_all(request_headers_);
  easy_ = nullptr;
  multi_ = nullptr;
  request_headers_ = nullptr;
}

void Transfer::wait_for_headers() {
  run_until([this] { return headers_complete_; });
  if (headers_complete_) return;
  throw_if_failed();
  throw error("the server closed the connection without a response");
}

std::optional<std::string> Transfer::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [field, field_value] : headers_) {
    if (!equal_ignoring_case(field, name)) continue;
    if (value) {
      *value += ", " + field_value;
    } else {
      value = field_value;
    }
  }
  return value;
}

std::optional<std::string> Transfer::redirect_url() const {
  char* target = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) {
    return std::nullopt;
  }
  return std::string(target);
}

bool Transfer::receive_more() {
  if (body_.empty() && !ended_) run_until([this] { return !body_.empty(); });
  if (!body_.empty()) return true;
  throw_if_failed();
  return false;
}

HttpError Transfer::error(const std::string& what) const {
  std::string where = route_.description;
  if (!context_.empty()) where += ", " + context_;
  return HttpError("HTTP GET " + display_url_ + " (" + where + ") failed: " + what);
}

template <class Ready>
void Transfer::run_until(Ready ready) {
  // Time spent while the caller was not asking does not count as a stall.
  const Clock::time_point waiting_since = Clock::now();
  if (paused_) {
    paused_ = false;
    // Hands the part held back at the pause to on_body at once.
    const CURLcode resumed = curl_easy_pause(easy_, CURLPAUSE_CONT);
    if (resumed != CURLE_OK) throw error(scrubbed(curl_easy_strerror(resumed)));
  }
  while (!ready() && !ended_ && !paused_) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code != CURLM_OK) throw error(curl_multi_strerror(code));
    collect_end();
    if (ready() || ended_ || paused_) return;

    // Until the connection stands (proxy tunnel and TLS included) libcurl
    // itself bounds the wait; from then on, silence is what counts.
    std::chrono::milliseconds wait{1000};
    if (connected_) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
          Clock::now() - std::max(last_activity_, waiting_since));
      if (idle >= stall_timeout_) {
        throw error("no data received for " + describe_duration(stall_timeout_));
      }
      wait = std::min(wait, stall_timeout_ - idle);
    }
    code = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)),
                           nullptr);
    if (code != CURLM_OK) throw error(curl_multi_strerror(code));
  }
}

void Transfer::collect_end() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      ended_ = true;
      result_ = message->data.result;
    }
  }
}

void Transfer::throw_if_failed() const {
  if (!ended_ || result_ == CURLE_OK) return;
  std::string text = error_buffer_[0] ? std::string(error_buffer_) : curl_easy_strerror(result_);
  throw error(scrubbed(text) + " (curl error " + std::to_string(result_) + ")");
}

// Credentials never reach libcurl inside a text (the proxy string has none),
// but its messages are checked anyway before they leave.
std::string Transfer::scrubbed(std::string text) const {
  replace_all(text, route_.password);
  replace_all(text, route_.user);
  return text;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  return size * count;
}

void Transfer::header_line(std::string_view line) {
  last_activity_ = Clock::now();
  if (headers_complete_) return;  // trailers after a chunked body
  if (line.starts_with("HTTP/")) {
    // A new status line: an informational (1xx) response came before.
    headers_.clear();
    const std::size_t space = line.find(' ');
    status_ = 0;
    for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() &&
                                    line[i] >= '0' && line[i] <= '9';
         ++i) {
      status_ = status_ * 10 + (line[i] - '0');
    }
    return;
  }
  const std::string_view content = trimmed(line);
  if (content.empty()) {
    if (status_ >= 200) headers_complete_ = true;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete continuation line belongs to the header before.
    if (!headers_.empty()) headers_.back().second += " " + std::string(content);
    return;
  }
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return;
  headers_.emplace_back(std::string(trimmed(content.substr(0, colon))),
                        std::string(trimmed(content.substr(colon + 1))));
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self_pointer) {
  auto& self = *static_cast<Transfer*>(self_pointer);
  const std::size_t length = size * count;
  if (length > self.body_.free_space()) {
    // Larger than the whole queue: libcurl never hands out such a part.
    if (self.body_.empty()) return 0;
    // libcurl keeps this part and offers it again after the pause.
    self.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  self.body_.append(std::span<const char>(data, length));
  self.last_activity_ = Clock::now();
  return length;
}

int Transfer::on_connected(void* self_pointer, char*, char*, int, int) {
  auto& self = *static_cast<Transfer*>(self_pointer);
  self.connected_ = true;
  self.last_activity_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

}  // namespace platform::http_detail
