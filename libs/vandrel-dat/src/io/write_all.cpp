/*
 * Repeats one write attempt until every byte is written, retrying on EINTR; write_all wraps plain
 * write and write_all_at wraps pwrite.
 */
#include "vandrel/dat/io/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace vandrel::dat {

std::expected<void, IoError> write_all_with(std::span<const std::byte> bytes,
                                            const WriteAttempt& attempt) {
  std::uint64_t done = 0;
  while (!bytes.empty()) {
    // done is passed in so that positional attempts move forward. For 10 bytes at offset 100, a
    // first write of 4 bytes leads to a retry of the remaining 6 at offset 104.
    const ssize_t n = attempt(bytes, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // A write that takes zero bytes becomes EIO, because retrying it would never shrink bytes and
    // the loop would not end.
    if (n == 0) return std::unexpected(IoError::from_errno(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes) {
  return write_all_with(bytes, [fd](std::span<const std::byte> rest, std::uint64_t) {
    return ::write(fd, rest.data(), rest.size());
  });
}

std::expected<void, IoError> write_all(int fd, std::string_view text) {
  return write_all(fd, std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, IoError> write_all_at(int fd, std::span<const std::byte> bytes,
                                          std::uint64_t offset) {
  return write_all_with(bytes, [fd, offset](std::span<const std::byte> rest, std::uint64_t done) {
    return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + done));
  });
}

}  // namespace vandrel::dat
