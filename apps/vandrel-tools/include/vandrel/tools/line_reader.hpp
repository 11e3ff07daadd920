#pragma once
// LineReader: the lines of a file descriptor (standard input), read through
// a buffer of its own. A line ends at "\n", which is not part of it, nor is
// a "\r" before it; the last line may lack its "\n".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::tools {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, nothing at the end of input, or the read's error. The
  // view stays valid until the next call.
  std::expected<std::optional<std::string_view>, dat::IoError> next();

 private:
  std::expected<std::size_t, dat::IoError> fill();

  int fd_;
  bool at_end_ = false;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte of buffer_ not yet returned
};

}  // namespace vandrel::tools
