/*
 * Gathers small writes in a fixed array and hands them to write_all in batches. Data too large for
 * the free space forces a flush first. Data of the whole capacity or more skips the array.
 */
#include "io/output_buffer.hpp"

#include <cstring>

#include "vandrel/dat/io/write_all.hpp"

namespace vandrel::tools {

std::expected<void, dat::IoError> OutputBuffer::write(std::string_view data) {
  // Comparing with the free space, rather than adding sizes, cannot overflow.
  if (data.size() > kCapacity - used_) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (data.size() >= kCapacity) return write_through(data);
  std::memcpy(buffer_.data() + used_, data.data(), data.size());
  used_ += data.size();
  return {};
}

std::expected<void, dat::IoError> OutputBuffer::flush() {
  const std::size_t n = used_;
  // Whatever happens, the buffered bytes are handed over only once.
  used_ = 0;
  return write_through(std::string_view(buffer_.data(), n));
}

std::expected<void, dat::IoError> OutputBuffer::write_through(std::string_view data) {
  return dat::write_all(fd_, data);
}

}  // namespace vandrel::tools
