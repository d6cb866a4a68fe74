#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "platform/http_content_coding.h"
#include "platform/http_proxy_route.h"
#include "platform/http_transfer.h"

namespace platform {
namespace {

using http_detail::ContentCodingError;
using http_detail::ContentDecoder;
using http_detail::Transfer;

constexpr int kMaxRedirects = 30;

// The scheme of `url` in lower case, or empty when it has none or cannot
// be parsed.
std::string scheme_of(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string scheme;
  char* text = nullptr;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
    scheme = text;
  }
  curl_free(text);
  curl_url_cleanup(parsed);
  return scheme;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class CurlResponse final : public HttpResponse {
 public:
  CurlResponse(std::unique_ptr<Transfer> transfer, std::unique_ptr<ContentDecoder> decoder)
      : transfer_(std::move(transfer)), decoder_(std::move(decoder)) {}

  int status() const override { return transfer_->status(); }

  std::optional<std::string> header(std::string_view name) const override {
    return transfer_->header(name);
  }

  std::size_t read(std::span<char> buffer) override {
    if (buffer.empty() || ended_) return 0;
    const std::span<char> chunk = buffer.first(std::min(buffer.size(), kHttpChunkSize));
    try {
      for (;;) {
        const std::size_t length = take(chunk);
        if (length > 0) return length;
        if (!transfer_->receive_more()) {
          if (decoder_) decoder_->finish();
          ended_ = true;
          return 0;
        }
      }
    } catch (const ContentCodingError& error) {
      throw transfer_->error(error.what());
    }
  }

 private:
  // Up to `chunk.size()` bytes of the body from what has been received.
  std::size_t take(std::span<char> chunk) {
    http_detail::ByteQueue& received = transfer_->body();
    std::span<const char> input = received.data();
    std::size_t length = 0;
    if (decoder_) {
      length = decoder_->decode(input, chunk);
    } else {
      length = std::min(chunk.size(), input.size());
      std::copy_n(input.begin(), length, chunk.begin());
      input = input.subspan(length);
    }
    received.consume(received.size() - input.size());
    return length;
  }

  std::unique_ptr<Transfer> transfer_;
  std::unique_ptr<ContentDecoder> decoder_;
  bool ended_ = false;
};

std::unique_ptr<Transfer> start(const std::string& url, const HttpOptions& options,
                                const std::string& context) {
  const std::string scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https") {
    throw HttpError("HTTP GET " + url + " failed: only http and https URLs can be fetched");
  }
  return std::make_unique<Transfer>(url, http_detail::proxy_route(options.proxies, scheme),
                                    options, context);
}

}  // namespace

std::unique_ptr<HttpResponse> http_get(const std::string& url, const HttpOptions& options) {
  std::string current = url;
  std::string context;
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<Transfer> transfer = start(current, options, context);
    transfer->wait_for_headers();
    if (is_redirect(transfer->status()) && transfer->header("location")) {
      if (redirects == kMaxRedirects) {
        throw transfer->error("more than " + std::to_string(kMaxRedirects) + " redirects");
      }
      const std::optional<std::string> target = transfer->redirect_url();
      if (!target) throw transfer->error("the redirect's Location cannot be resolved");
      const std::string scheme = scheme_of(*target);
      if (scheme != "http" && scheme != "https") {
        throw transfer->error("redirect to a URL that is neither http nor https");
      }
      current = *target;
      context = "redirect " + std::to_string(redirects + 1) + " from " + url;
      continue;
    }
    std::unique_ptr<ContentDecoder> decoder;
    try {
      decoder = http_detail::make_content_decoder(transfer->header("content-encoding").value_or(""));
    } catch (const ContentCodingError& error) {
      throw transfer->error(error.what());
    }
    return std::make_unique<CurlResponse>(std::move(transfer), std::move(decoder));
  }
}

}  // namespace platform
