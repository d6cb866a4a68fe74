#include "platform/http_content_coding.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_byte_queue.h"

namespace platform::http_detail {
namespace {

// A zstd frame may ask for a window of up to 2 GiB; the HTTP "zstd" coding
// limits it to 8 MiB (RFC 9659), and so does this decoder.
constexpr int kZstdWindowLogMax = 23;
constexpr std::size_t kMaxCodings = 5;
constexpr std::size_t kStageBufferSize = 16 * 1024;

std::size_t clamp_to_uint(std::size_t n) { return std::min<std::size_t>(n, UINT_MAX); }

// Every decoder takes all the input it is given while it has room to
// write; one that does not would leave the reader waiting for ever.
[[noreturn]] void throw_stuck(const std::string& coding) {
  throw ContentCodingError("the " + coding + " decoder stopped taking input");
}

// gzip (one member after another, as gzip itself writes them) or deflate.
// "deflate" means a zlib stream; a few servers send raw deflate instead,
// which shows in the first bytes and is accepted as well.
class ZlibDecoder final : public ContentDecoder {
 public:
  enum class Format { gzip, deflate };

  explicit ZlibDecoder(Format format) : format_(format) {
    stream_ = {};
    if (inflateInit2(&stream_, window_bits()) != Z_OK) {
      throw ContentCodingError("cannot start the " + name() + " decoder");
    }
  }
  ~ZlibDecoder() override { inflateEnd(&stream_); }

  std::size_t decode(std::span<const char>& input, std::span<char> output) override {
    if (output.empty()) return 0;
    // A full output may leave decoded bytes inside zlib: ask again even
    // with no input left.
    while (!input.empty() || output_was_full_) {
      if (ended_ && !start_next_member(input)) return 0;
      const std::span<const char> before = input;
      const bool at_stream_start = stream_.total_in == 0;
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      stream_.avail_in = static_cast<uInt>(clamp_to_uint(input.size()));
      stream_.next_out = reinterpret_cast<Bytef*>(output.data());
      stream_.avail_out = static_cast<uInt>(clamp_to_uint(output.size()));
      const int result = inflate(&stream_, Z_NO_FLUSH);
      input = before.subspan(before.size() - stream_.avail_in);
      if (!before.empty()) seen_input_ = true;
      output_was_full_ = stream_.avail_out == 0;
      const std::size_t written = output.size() - stream_.avail_out;
      if (result == Z_DATA_ERROR && at_stream_start && fall_back_to_raw_deflate()) {
        input = before;
        continue;
      }
      if (result == Z_STREAM_END) {
        ended_ = true;
        output_was_full_ = false;
      } else if (result == Z_BUF_ERROR) {
        output_was_full_ = false;  // no progress was possible
      } else if (result != Z_OK) {
        throw ContentCodingError("the " + name() + "-coded body cannot be decoded: " +
                                 (stream_.msg ? stream_.msg : "error " + std::to_string(result)));
      }
      if (written > 0) return written;
      if (input.size() == before.size() && !input.empty() && !ended_) throw_stuck(name());
    }
    return 0;
  }

  void finish() override {
    if (seen_input_ && !ended_) {
      throw ContentCodingError("the " + name() + "-coded body ends in the middle");
    }
  }

 private:
  int window_bits() const { return format_ == Format::gzip ? 16 + MAX_WBITS : MAX_WBITS; }
  std::string name() const { return format_ == Format::gzip ? "gzip" : "deflate"; }

  bool fall_back_to_raw_deflate() {
    if (format_ != Format::deflate || raw_deflate_) return false;
    raw_deflate_ = true;
    return inflateReset2(&stream_, -MAX_WBITS) == Z_OK;
  }

  // After a gzip member another may follow; anything else after the end is
  // padding and dropped, as gzip does with trailing zeros.
  bool start_next_member(std::span<const char>& input) {
    if (format_ == Format::gzip && static_cast<unsigned char>(input.front()) == 0x1f) {
      inflateReset(&stream_);
      ended_ = false;
      return true;
    }
    input = {};
    return false;
  }

  Format format_;
  z_stream stream_;
  bool seen_input_ = false;
  bool ended_ = false;
  bool output_was_full_ = false;
  bool raw_deflate_ = false;
};

class ZstdDecoder final : public ContentDecoder {
 public:
  ZstdDecoder() : context_(ZSTD_createDCtx()) {
    if (!context_ ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kZstdWindowLogMax))) {
      ZSTD_freeDCtx(context_);
      throw ContentCodingError("cannot start the zstd decoder");
    }
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

  std::size_t decode(std::span<const char>& input, std::span<char> output) override {
    if (output.empty()) return 0;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    ZSTD_outBuffer out{output.data(), output.size(), 0};
    // The decoder may hold decoded bytes back until there is room, so it
    // is asked even when no input is left.
    do {
      const std::size_t used_before = in.pos;
      const std::size_t written_before = out.pos;
      const std::size_t result = ZSTD_decompressStream(context_, &out, &in);
      if (ZSTD_isError(result)) {
        throw ContentCodingError(std::string("the zstd-coded body cannot be decoded: ") +
                                 ZSTD_getErrorName(result));
      }
      const bool progressed = in.pos > used_before || out.pos > written_before;
      // Asked again after a frame's end, zstd awaits the next frame: that
      // is no frame begun.
      if (progressed) frame_complete_ = result == 0;
      if (in.pos > 0) seen_input_ = true;
      if (!progressed && in.pos < in.size) throw_stuck("zstd");
    } while (out.pos == 0 && in.pos < in.size);
    input = input.subspan(in.pos);
    return out.pos;
  }

  void finish() override {
    if (seen_input_ && !frame_complete_) {
      throw ContentCodingError("the zstd-coded body ends in the middle");
    }
  }

 private:
  ZSTD_DCtx* context_;
  bool seen_input_ = false;
  bool frame_complete_ = true;
};

// Several codings: each stage decodes the output of the one before into a
// small buffer of its own.
class DecoderChain final : public ContentDecoder {
 public:
  explicit DecoderChain(std::vector<std::unique_ptr<ContentDecoder>> stages)
      : stages_(std::move(stages)) {
    for (std::size_t i = 1; i < stages_.size(); ++i) buffers_.emplace_back(kStageBufferSize);
  }

  std::size_t decode(std::span<const char>& input, std::span<char> output) override {
    return pull(stages_.size() - 1, input, output);
  }

  void finish() override {
    for (auto& stage : stages_) stage->finish();
  }

 private:
  // Stage 0 reads `input`; stage k reads buffers_[k - 1].
  std::size_t pull(std::size_t stage, std::span<const char>& input, std::span<char> output) {
    if (stage == 0) return stages_[0]->decode(input, output);
    ByteQueue& buffer = buffers_[stage - 1];
    for (;;) {
      std::span<const char> pending = buffer.data();
      const std::size_t written = stages_[stage]->decode(pending, output);
      buffer.consume(buffer.size() - pending.size());
      if (written > 0) return written;
      std::span<char> room = buffer.writable();
      const std::size_t refilled = pull(stage - 1, input, room);
      if (refilled == 0) return 0;
      buffer.commit(refilled);
    }
  }

  std::vector<std::unique_ptr<ContentDecoder>> stages_;
  std::vector<ByteQueue> buffers_;
};

std::string lowercase_trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::unique_ptr<ContentDecoder> decoder_for(const std::string& coding) {
  if (coding == "gzip" || coding == "x-gzip") {
    return std::make_unique<ZlibDecoder>(ZlibDecoder::Format::gzip);
  }
  if (coding == "deflate") return std::make_unique<ZlibDecoder>(ZlibDecoder::Format::deflate);
  if (coding == "zstd") return std::make_unique<ZstdDecoder>();
  throw ContentCodingError("the body's content coding \"" + coding + "\" is not supported");
}

}  // namespace

std::unique_ptr<ContentDecoder> make_content_decoder(std::string_view content_encoding) {
  std::vector<std::string> codings;
  std::size_t start = 0;
  while (start <= content_encoding.size()) {
    const std::size_t comma = std::min(content_encoding.find(',', start), content_encoding.size());
    std::string coding = lowercase_trimmed(content_encoding.substr(start, comma - start));
    if (!coding.empty() && coding != "identity") codings.push_back(std::move(coding));
    start = comma + 1;
  }
  if (codings.empty()) return nullptr;
  if (codings.size() > kMaxCodings) {
    throw ContentCodingError("the body has more than " + std::to_string(kMaxCodings) +
                             " content codings");
  }
  // Applied first is undone last.
  std::vector<std::unique_ptr<ContentDecoder>> stages;
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) stages.push_back(decoder_for(*it));
  if (stages.size() == 1) return std::move(stages.front());
  return std::make_unique<DecoderChain>(std::move(stages));
}

}  // namespace platform::http_detail
