/*
 * Holds the small helpers shared by loose-file listing and unpacked-tree reading. It parses
 * hexadecimal name parts, checks UTF-8 and tests whether a name is a native export name. It also
 * wraps a directory descriptor in an owning listing, builds errors that name the directory or a
 * file, and describes a non-regular file's type for messages.
 */
#include "loose_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "vandrel/common/utf8.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::dat::detail {

// Digits are still checked after the value overflows, so "1FFFFFFFFz" gives InvalidDigit rather
// than TooLarge, while "100000000" gives TooLarge. The 64-bit accumulator cannot wrap: it stays at
// most 0xFFFFFFFF before each step, and 0xFFFFFFFF * 16 + 15 fits.
std::expected<std::uint32_t, common::IntParseError> parse_hex(std::string_view text) {
  if (text.empty()) return std::unexpected(common::IntParseError::Empty);
  if (text[0] == '+') {
    text.remove_prefix(1);
    // A lone "+" is InvalidDigit, not Empty.
    if (text.empty()) return std::unexpected(common::IntParseError::InvalidDigit);
  }
  std::uint64_t value = 0;
  bool too_large = false;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::unexpected(common::IntParseError::InvalidDigit);
    if (too_large) continue;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) too_large = true;
  }
  if (too_large) return std::unexpected(common::IntParseError::TooLarge);
  return static_cast<std::uint32_t>(value);
}

bool is_utf8(std::string_view text) { return !common::check_utf8(as_bytes(text)); }

bool is_native_name(std::string_view name) {
  const auto dot = name.find('.');
  // The first dot splits the name, so "1A.jpg.bin" has the extension "jpg.bin" and is rejected. A
  // leading dot leaves no hex part.
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = name.substr(dot + 1);
  if (extension != "jpg" && extension != "wav" && extension != "bin") return false;
  // Because parse_hex accepts a "+", "+1A.wav" also counts as a native name.
  return parse_hex(name.substr(0, dot)).has_value();
}

std::unexpected<DatError> unlisted(int error) {
  return std::unexpected(
      DatError::in_context("Failed to read input directory", IoError::from_errno(error)));
}

DatResult<DirHandle> listing_of(int fd) {
  // A negative fd is a failed open, so errno still holds that open's error.
  if (fd < 0) return unlisted(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    return unlisted(error);
  }
  // The handle now owns both the stream and the descriptor; closedir releases both.
  return DirHandle(dir);
}

DatError named(const std::filesystem::path& path, IoError error) {
  return DatError::in_context(fmt::format("Failed to read {}", quote(path.native())), error);
}

std::string_view file_kind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  // Any type not tested above gets this fallback text.
  return "not a regular file";
}

}  // namespace vandrel::dat::detail
