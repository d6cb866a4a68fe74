#pragma once
// A byte queue of fixed capacity: the only place where the HTTP client holds
// body bytes between the network and the caller.

#include <cstddef>
#include <span>
#include <vector>

namespace platform::http_detail {

class ByteQueue {
 public:
  explicit ByteQueue(std::size_t capacity) : storage_(capacity) {}

  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  std::size_t capacity() const { return storage_.size(); }
  /// How many more bytes fit.
  std::size_t free_space() const { return capacity() - size(); }

  /// The queued bytes, oldest first.
  std::span<const char> data() const {
    return std::span<const char>(storage_).subspan(begin_, size());
  }
  /// Drops the `count` oldest bytes.
  void consume(std::size_t count);
  /// Queues `bytes`; they must fit (free_space()).
  void append(std::span<const char> bytes);

  /// Room to write into directly, followed by commit(count) for the part
  /// written. As large as free_space().
  std::span<char> writable();
  void commit(std::size_t count) { end_ += count; }

 private:
  void move_to_front();

  std::vector<char> storage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform::http_detail
