#pragma once
// Undoing a response's content coding (gzip, deflate, zstd) step by step,
// into the caller's buffer. libcurl could decode too, but it decodes every
// byte it has read at once, pause or not: a small, highly compressed body
// then becomes megabytes in memory. Here each step writes at most what the
// caller asked for.

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

namespace platform::http_detail {

/// A coded body that cannot be decoded, or a coding that is not supported.
class ContentCodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The content codings announced in the request's Accept-Encoding header.
inline constexpr std::string_view kAcceptedContentCodings = "gzip, deflate, zstd";

class ContentDecoder {
 public:
  virtual ~ContentDecoder() = default;
  /// Decodes bytes from the front of `input` into `output`, advancing
  /// `input` past what it used, and returns how many bytes it wrote. 0 with
  /// `input` empty means it needs more input. Throws ContentCodingError.
  virtual std::size_t decode(std::span<const char>& input, std::span<char> output) = 0;
  /// Called once the coded body has ended; throws ContentCodingError when
  /// it ended in the middle of the coded stream.
  virtual void finish() = 0;
};

/// The decoder for a Content-Encoding header value: a list of codings in
/// the order they were applied ("gzip", "x-gzip", "deflate", "zstd";
/// "identity" is no coding), undone in reverse. Returns nullptr when there
/// is nothing to undo. Throws ContentCodingError for any other coding and
/// for more than five.
std::unique_ptr<ContentDecoder> make_content_decoder(std::string_view content_encoding);

}  // namespace platform::http_detail
