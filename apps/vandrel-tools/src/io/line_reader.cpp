/*
 * Splits a descriptor's input into lines held in one growing buffer. next() scans for a newline
 * and compacts away the consumed prefix. When no newline is found it calls fill() for another 64
 * KiB chunk. Lines over the limit are cut by limited(). When the unfinished line alone outgrows
 * the limit, drop_rest_of_line() reads and discards input up to its newline.
 */
#include "io/line_reader.hpp"

#include <cerrno>
#include <unistd.h>

namespace vandrel::tools {

std::string_view LineReader::limited(std::string_view line) {
  if (line.size() <= max_line_) return line;
  truncated_ = true;
  return line.substr(0, max_line_);
}

std::expected<std::optional<std::string_view>, dat::IoError> LineReader::next() {
  // Scanning resumes after bytes already searched, so a long line is not rescanned after each
  // chunk.
  std::size_t scanned = start_;
  truncated_ = false;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      std::string_view line(buffer_.data() + start_, newline - start_);
      start_ = newline + 1;
      // The "\r" is removed before the limit applies, so it never counts toward max_line.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return limited(line);
    }
    if (at_end_) {
      if (start_ == buffer_.size()) return std::nullopt;
      std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
      start_ = buffer_.size();
      return limited(line);
    }
    // Keep the unfinished line at the front, then read more after it.
    buffer_.erase(0, start_);
    start_ = 0;
    // Only the unfinished line is in the buffer here. Example: with max_line 4, a read that
    // returns "abcdefg" with no newline keeps "abcd", drops the rest up to the newline, and
    // returns "abcd". Bytes after that newline follow on the next call.
    if (buffer_.size() > max_line_) {
      buffer_.resize(max_line_);
      if (auto dropped = drop_rest_of_line(); !dropped) return std::unexpected(dropped.error());
      truncated_ = true;
      // Setting start_ past the kept prefix makes the next call begin at what followed the dropped
      // newline.
      start_ = max_line_;
      return std::string_view(buffer_.data(), max_line_);
    }
    scanned = buffer_.size();
    auto read = fill();
    if (!read) return std::unexpected(read.error());
    if (*read == 0) at_end_ = true;
  }
}

std::expected<void, dat::IoError> LineReader::drop_rest_of_line() {
  for (;;) {
    auto read = fill();
    if (!read) return std::unexpected(read.error());
    if (*read == 0) {
      at_end_ = true;
      return {};
    }
    // The search starts at max_line_ so that only newly read bytes are checked; everything before
    // it is the kept prefix.
    const std::size_t newline = buffer_.find('\n', max_line_);
    if (newline != std::string::npos) {
      buffer_.erase(max_line_, newline + 1 - max_line_);
      return {};
    }
    // No newline yet: the new bytes are dropped and another chunk is read.
    buffer_.resize(max_line_);
  }
}

std::expected<std::size_t, dat::IoError> LineReader::fill() {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::size_t old_size = buffer_.size();
  // The buffer grows before the read and shrinks back to what arrived, so a short read or an error
  // leaves no stray bytes.
  buffer_.resize(old_size + kChunk);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + old_size, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      buffer_.resize(old_size);
      return std::unexpected(dat::IoError::from_errno(code));
    }
    buffer_.resize(old_size + static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
}

}  // namespace vandrel::tools
