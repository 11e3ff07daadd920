// A texture record, as far as the native form reads it:
//   0   16 bytes   not read
//   16  u32        pixel format code; 500 marks a JPEG picture
//   20  4 bytes    not read
//   24  rest       the picture bytes (for code 500, a whole JPEG file)
//
// A sound record of L bytes, and the WAV file of L + 14 bytes built from it:
//   record 0   12 bytes  not read
//   record 12  16 bytes  wave format block  -> WAV 20..35 ("fmt " chunk body)
//   record 28  2 bytes   not read
//   record 30  rest      samples            -> WAV 44.. ("data" chunk body)
//   WAV 0 "RIFF", 4 u32 L + 6, 8 "WAVEfmt ", 16 u32 16, 36 "data", 40 u32 L - 30

#include "vandrel/tools/native_form.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vandrel::tools {
namespace {

constexpr std::uint32_t kJpegFormat = 500;
constexpr std::size_t kTextureFormatOffset = 16;
constexpr std::size_t kTexturePictureOffset = 24;
constexpr std::size_t kSoundFormatOffset = 12;
constexpr std::size_t kSoundFormatSize = 16;
constexpr std::size_t kSoundSamplesOffset = 30;
constexpr std::size_t kWavHeaderSize = 44;

std::uint32_t u32_at(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::to_integer<std::uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

void put_u32(std::byte* out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::byte>(value >> (8 * i));
}

}  // namespace

NativeForm native_form(std::uint32_t id, std::span<const std::byte> record) {
  NativeForm form;
  form.body = record;
  switch (id >> 24) {
    case 0x01:
      form.announcement =
          fmt::format("Model {:08X} (GraphicsObject) exported as .bin (custom format)", id);
      return form;
    case 0x06: {
      // A record too short for the header it claims is written as it is.
      const bool has_format = record.size() >= kTextureFormatOffset + 4;
      const std::uint32_t format = has_format ? u32_at(record, kTextureFormatOffset) : 0;
      if (!has_format || (format == kJpegFormat && record.size() < kTexturePictureOffset)) {
        form.announcement = fmt::format(
            "Texture {:08X} is too short for a texture header ({} bytes), exporting as .bin", id,
            record.size());
      } else if (format != kJpegFormat) {
        form.announcement =
            fmt::format("Texture {:08X} is not a JPEG (Format {}), exporting as .bin", id, format);
      } else {
        form.extension = "jpg";
        form.body = record.subspan(kTexturePictureOffset);
      }
      return form;
    }
    case 0x0A: {
      if (record.size() < kSoundSamplesOffset) {
        form.announcement = fmt::format(
            "Sound {:08X} is too short for a sound header ({} bytes), exporting as .bin", id,
            record.size());
        return form;
      }
      const auto length = static_cast<std::uint32_t>(record.size());
      std::byte* header = form.prefix.data();
      std::memcpy(header, "RIFF", 4);
      put_u32(header + 4, length + 6);
      std::memcpy(header + 8, "WAVEfmt ", 8);
      put_u32(header + 16, kSoundFormatSize);
      std::memcpy(header + 20, record.data() + kSoundFormatOffset, kSoundFormatSize);
      std::memcpy(header + 36, "data", 4);
      put_u32(header + 40, length - kSoundSamplesOffset);
      form.prefix_size = kWavHeaderSize;
      form.extension = "wav";
      form.body = record.subspan(kSoundSamplesOffset);
      return form;
    }
    default:
      form.announcement =
          fmt::format("No extraction specialist for type {:02X}, exporting raw .bin", id >> 24);
      return form;
  }
}

}  // namespace vandrel::tools
