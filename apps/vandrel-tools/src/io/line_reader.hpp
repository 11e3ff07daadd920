#pragma once
// LineReader: the lines of a file descriptor (standard input), read through
// a buffer of its own. A line ends at "\n", which is not part of it, nor is
// a "\r" before it; the last line may lack its "\n". Memory stays bounded:
// a line longer than the limit comes back as its first `max_line` bytes,
// marked truncated, and the rest of it is read and dropped.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::tools {

class LineReader {
 public:
  static constexpr std::size_t kDefaultMaxLine = 1 << 20;

  explicit LineReader(int fd, std::size_t max_line = kDefaultMaxLine)
      : fd_(fd), max_line_(max_line) {}

  // The next line, nothing at the end of input, or the read's error. The
  // view stays valid until the next call.
  [[nodiscard]] std::expected<std::optional<std::string_view>, dat::IoError> next();
  // Whether next() can return without reading: a whole line, or the end of
  // input, is already in the buffer.
  bool has_buffered_line() const {
    return at_end_ || buffer_.find('\n', start_) != std::string::npos;
  }
  // Whether the line last returned was cut to the limit.
  bool truncated() const { return truncated_; }
  std::size_t max_line() const { return max_line_; }

 private:
  [[nodiscard]] std::expected<std::size_t, dat::IoError> fill();
  // The line, or its first max_line_ bytes marked truncated.
  std::string_view limited(std::string_view line);
  // Reads and drops input up to the next "\n" (included), keeping what follows it.
  [[nodiscard]] std::expected<void, dat::IoError> drop_rest_of_line();

  int fd_;
  std::size_t max_line_;
  bool at_end_ = false;
  bool truncated_ = false;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte of buffer_ not yet returned
};

}  // namespace vandrel::tools
