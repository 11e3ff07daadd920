#pragma once
// What the loose files' listing and the unpacked tree's reading share: the
// hexadecimal parts of entry names, the native names, directory listings
// over descriptors and the errors that name a file.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "vandrel/common/id_text.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::dat::detail {

// An optional "+", then hexadecimal digits only, at most 0xFFFFFFFF; a
// character that is not a digit is reported before the size, wherever it is
// (common::parse_u32 stops at the first digit too many). The failures are
// the ones common::parse_error_message words.
std::expected<std::uint32_t, common::IntParseError> parse_hex(std::string_view text);

bool is_utf8(std::string_view text);

// "{hex}.jpg", ".wav" or ".bin": a texture or sound unpacked in its native
// form, or a record written in place of one.
bool is_native_name(std::string_view name);

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// "Failed to read input directory" with the system's error.
std::unexpected<DatError> unlisted(int error);

// A listing over `fd`, a directory descriptor it takes (a failed open's -1
// fails with errno), closed with the listing.
DatResult<DirHandle> listing_of(int fd);

// "Failed to read {path:?}" with the system's error.
DatError named(const std::filesystem::path& path, IoError error);

// What a file that is not a regular one is, for messages: "a symbolic link",
// "a FIFO", "a socket", "a character device", "a block device", "a directory".
std::string_view file_kind(mode_t mode);

}  // namespace vandrel::dat::detail
