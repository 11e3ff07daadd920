#pragma once
// OutputBuffer: a fixed 64 KiB buffer over a file descriptor, for commands
// that stream many short lines. Data that does not fit in the free space
// flushes the buffer first; a piece as large as the whole buffer is written
// straight through. Nothing is flushed on destruction: the owner flushes, so
// that a failed write is reported.

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>

#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::tools {

class OutputBuffer {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;

  explicit OutputBuffer(int fd) : fd_(fd) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  std::expected<void, dat::IoError> write(std::string_view data);
  std::expected<void, dat::IoError> flush();
  std::size_t buffered() const { return used_; }

 private:
  std::expected<void, dat::IoError> write_through(std::string_view data);

  int fd_;
  std::size_t used_ = 0;
  std::array<char, kCapacity> buffer_;
};

}  // namespace vandrel::tools
