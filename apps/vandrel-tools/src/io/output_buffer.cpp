#include "io/output_buffer.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vandrel::tools {

std::expected<void, dat::IoError> OutputBuffer::write(std::string_view data) {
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
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(dat::IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(dat::IoError::from_errno(EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vandrel::tools
