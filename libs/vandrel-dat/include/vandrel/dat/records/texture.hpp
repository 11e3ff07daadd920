#pragma once
// A texture record, as far as the tools read it:
//
//   0   16 bytes   not read
//   16  u32        pixel format code; kJpegTextureFormat marks a JPEG picture
//   20  4 bytes    not read
//   24  rest       the picture bytes (for a JPEG, a whole JPEG file)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "vandrel/dat/io/read_error.hpp"

namespace vandrel::dat {

inline constexpr std::uint32_t kJpegTextureFormat = 500;
// Where the picture bytes begin.
inline constexpr std::size_t kTexturePictureOffset = 24;

struct Texture {
  std::uint32_t format = 0;
  // A view into the record; none when the record ends before the picture.
  std::optional<std::span<const std::byte>> picture;

  bool is_jpeg() const { return format == kJpegTextureFormat; }

  // Fails only when the record ends before the format code.
  static std::expected<Texture, ReadError> unpack(std::span<const std::byte> record);
};

}  // namespace vandrel::dat
