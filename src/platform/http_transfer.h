#pragma once
// One GET of one URL on libcurl, without following redirects: the request,
// the final response's status and headers, and its raw body (transfer
// coding undone, content coding kept) pulled into a bounded queue as the
// caller asks for it.
//
// libcurl runs only inside the calls below (its multi interface, driven by
// this class); between them nothing is read from the network. When the
// queue is full the transfer is paused, so libcurl holds at most one more
// part of its own.

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/http_byte_queue.h"
#include "platform/http_proxy_route.h"

namespace platform::http_detail {

class Transfer {
 public:
  /// Starts a GET for `url` on `route`. `context` is added to every error's
  /// text (e.g. where a redirect came from); it may be empty.
  Transfer(const std::string& url, const ProxyRoute& route, const HttpOptions& options,
           std::string context);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  /// Runs until the status line and headers of a response with a status of
  /// 200 or more are in. Throws HttpError when the transfer fails first.
  void wait_for_headers();

  int status() const { return status_; }
  /// The value of header `name` (any case); repeated headers joined by ", ".
  std::optional<std::string> header(std::string_view name) const;
  /// Where a redirect response points, resolved against this URL.
  std::optional<std::string> redirect_url() const;

  /// Body bytes received and not yet taken by the caller.
  ByteQueue& body() { return body_; }
  /// Receives more of the body into body(). Returns false once the body has
  /// ended and body() is empty. Throws HttpError when the transfer broke
  /// off, stalled or failed otherwise; bytes received before that are
  /// handed out first.
  bool receive_more();

  /// An HttpError for this transfer:
  /// "HTTP GET <url> (<route>[, <context>]) failed: <what>".
  HttpError error(const std::string& what) const;

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_connected(void* self, char*, char*, int, int);

  void release();
  void header_line(std::string_view line);
  /// Drives libcurl until `ready()` holds, the transfer has ended, or it
  /// stalled (HttpError).
  template <class Ready>
  void run_until(Ready ready);
  void collect_end();
  void throw_if_failed() const;
  std::string scrubbed(std::string text) const;

  using Clock = std::chrono::steady_clock;

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* request_headers_ = nullptr;
  std::string url_;
  std::string display_url_;
  ProxyRoute route_;
  std::string context_;
  std::chrono::milliseconds stall_timeout_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool headers_complete_ = false;

  ByteQueue body_;
  bool paused_ = false;
  bool connected_ = false;
  Clock::time_point last_activity_{};

  bool ended_ = false;
  CURLcode result_ = CURLE_OK;
};

}  // namespace platform::http_detail
