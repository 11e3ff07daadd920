#pragma once
// Writing a whole buffer to a descriptor: the one loop every writer uses.
// Short writes continue where they stopped, an interrupted write (EINTR) is
// tried again, and a write that takes nothing fails with EIO rather than
// being tried forever.
//
//   if (auto written = write_all(fd, bytes); !written) return written.error();

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::dat {

// One write attempt: the bytes still to write and how many were written
// before them; returns the count written or -1 with errno set, as write(2).
using WriteAttempt = std::function<ssize_t(std::span<const std::byte> rest, std::uint64_t done)>;

// Calls `attempt` until every byte is written, under the rules above.
[[nodiscard]] std::expected<void, IoError> write_all_with(std::span<const std::byte> bytes,
                                                          const WriteAttempt& attempt);

// At the descriptor's file position.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::span<const std::byte> bytes);
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::string_view text);
// At `offset`, the file position untouched.
[[nodiscard]] std::expected<void, IoError> write_all_at(int fd, std::span<const std::byte> bytes,
                                                        std::uint64_t offset);

}  // namespace vandrel::dat
