/*
 * Wraps a POSIX file descriptor in a move-only owner that offers positional whole-buffer reads,
 * writes and range copies, returning each failure as an IoError instead of throwing. Opening
 * retries on EINTR. Reads and writes go through pread and pwrite, so they never move a shared file
 * position, and const methods can all work on one File. Range copies try copy_file_range first and
 * fall back to read_exact_at followed by write_all_at through a buffer. A descriptor of -1 marks a
 * File that owns nothing; move assignment, the destructor and close all check for it.
 */
#include "vandrel/dat/io/file.hpp"

#include "vandrel/dat/io/write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vandrel::dat {

std::expected<File, IoError> File::open_read(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return File(fd);
}

std::expected<File, IoError> File::create(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return File(fd);
}

// Closes the descriptor this File already holds before taking the other's, then leaves the other
// at -1 so its destructor closes nothing; self-assignment changes nothing.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> File::read_exact_at(std::span<std::byte> buffer,
                                                 std::uint64_t offset) const {
  // No file reaches past the largest file offset: a range ending beyond it
  // (which pread would refuse as an invalid argument) runs past the end.
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  // Example: offset INT64_MAX - 4 with an 8-byte buffer fails here as end of data. An empty buffer
  // skips this check and succeeds without any call, since the loop never runs.
  if (!buffer.empty() && (offset > kMaxOffset || buffer.size() > kMaxOffset - offset)) {
    return std::unexpected(IoError::end_of_data());
  }
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // A zero-byte pread means the file ended before the buffer was full, so it is reported as end
    // of data rather than as an OS error.
    if (n == 0) return std::unexpected(IoError::end_of_data());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> File::write_all_at(std::span<const std::byte> buffer,
                                                std::uint64_t offset) const {
  return dat::write_all_at(fd_, buffer, offset);
}

std::expected<void, IoError> File::copy_range_to(std::uint64_t offset, std::uint64_t length,
                                                 const File& to, std::uint64_t to_offset) const {
  std::uint64_t done = 0;
  bool in_kernel = true;
  std::vector<std::byte> buffer;
  while (done < length) {
    // Each step moves at most 1 MiB (1 << 20 bytes); a length of 3 MiB plus 10 bytes copies as
    // three full chunks and then one of 10.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1 << 20));
    if (in_kernel) {
      auto in = static_cast<off_t>(offset + done);
      auto out = static_cast<off_t>(to_offset + done);
      // copy_file_range gets fresh copies of both offsets, so done alone tracks progress and a
      // short copy resumes from done on the next pass.
      const ssize_t n = ::copy_file_range(fd_, &in, to.fd_, &out, chunk, 0);
      if (n > 0) {
        done += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return std::unexpected(IoError::end_of_data());
      if (errno == EINTR) continue;
      // Files the kernel cannot copy between are copied through a buffer.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return std::unexpected(IoError::from_errno(errno));
      }
      // Once the kernel refuses, every remaining chunk goes through the buffer, because the flag
      // is never set back.
      in_kernel = false;
    }
    buffer.resize(chunk);
    auto piece = std::span<std::byte>(buffer.data(), chunk);
    if (auto read = read_exact_at(piece, offset + done); !read) return read;
    if (auto written = to.write_all_at(piece, to_offset + done); !written) return written;
    done += chunk;
  }
  return {};
}

bool File::is_same_file_as(const std::filesystem::path& path) const {
  struct stat mine, theirs;
  return ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::expected<std::uint64_t, IoError> File::len() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, IoError> File::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // fd_ is cleared before closing so that a failed close is never retried; an EINTR from close
  // counts as closed.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace vandrel::dat
