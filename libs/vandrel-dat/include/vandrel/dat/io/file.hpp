#pragma once
// File: an owning file descriptor with positioned, exact reads and writes.
// No operation depends on a shared file position.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::dat {

class File {
 public:
  // Opens an existing file read-only, without waiting (a FIFO does not block
  // the open).
  [[nodiscard]] static std::expected<File, IoError> open_read(const std::filesystem::path& path);
  // Creates a file for writing, truncating an existing one (mode 0666 less the umask).
  [[nodiscard]] static std::expected<File, IoError> create(const std::filesystem::path& path);
  // Adopts an open descriptor.
  static File from_fd(int fd) { return File(fd); }

  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Fills the whole buffer from the given offset. Interrupted reads are
  // repeated; a range reaching past the end fails with the end-of-data error.
  [[nodiscard]] std::expected<void, IoError> read_exact_at(std::span<std::byte> buffer,
                                             std::uint64_t offset) const;
  // Writes the whole buffer at the given offset, repeating short writes.
  [[nodiscard]] std::expected<void, IoError> write_all_at(std::span<const std::byte> buffer,
                                            std::uint64_t offset) const;
  // Copies `length` bytes at `offset` into another file at `to_offset`, inside
  // the kernel where it can; a range reaching past the end fails with the
  // end-of-data error.
  [[nodiscard]] std::expected<void, IoError> copy_range_to(std::uint64_t offset, std::uint64_t length,
                                             const File& to, std::uint64_t to_offset) const;
  // Whether the path names this very file (same device and inode).
  bool is_same_file_as(const std::filesystem::path& path) const;
  // The file's length from its metadata.
  [[nodiscard]] std::expected<std::uint64_t, IoError> len() const;
  // Closes the descriptor, reporting a failed close (which can lose written data).
  [[nodiscard]] std::expected<void, IoError> close();

  int fd() const { return fd_; }

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vandrel::dat
