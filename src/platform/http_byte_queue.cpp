#include "platform/http_byte_queue.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace platform::http_detail {

void ByteQueue::consume(std::size_t count) {
  assert(count <= size());
  begin_ += count;
  if (begin_ == end_) begin_ = end_ = 0;
}

void ByteQueue::append(std::span<const char> bytes) {
  assert(bytes.size() <= free_space());
  std::span<char> room = writable();
  std::copy(bytes.begin(), bytes.end(), room.begin());
  commit(bytes.size());
}

std::span<char> ByteQueue::writable() {
  move_to_front();
  return std::span<char>(storage_).subspan(end_);
}

void ByteQueue::move_to_front() {
  if (begin_ == 0) return;
  std::memmove(storage_.data(), storage_.data() + begin_, size());
  end_ -= begin_;
  begin_ = 0;
}

}  // namespace platform::http_detail
