#pragma once
// The native form of an archive file, chosen by the type byte of its id (the
// top byte) or by its file type: a texture holding a JPEG picture becomes the picture (".jpg"), a
// sound record a WAV file (".wav"), anything else its bytes unchanged
// (".bin"), with the line saying why. `extract` writes one file this way and
// `unpack --native` every texture and sound.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/wav.hpp"

namespace vandrel::dat {

struct NativeForm {
  const char* extension = "bin";  // "jpg", "wav" or "bin"
  // The file is `prefix` (the first prefix_size bytes) followed by `body`.
  std::array<std::byte, kWavHeaderSize> prefix{};
  std::size_t prefix_size = 0;
  std::span<const std::byte> body;  // a view into the record
  // For a ".bin" written in place of a native form, the line that says why
  // (printed by extract before it writes); empty otherwise.
  std::string announcement;

  std::span<const std::byte> prefix_bytes() const { return std::span(prefix).first(prefix_size); }
};

NativeForm native_form(std::uint32_t id, std::span<const std::byte> record);

// The same forms chosen by the entry's file type (what the archive's type
// rule or index says), as whole-archive unpacking does: a Texture or an
// Audio record in its native form, anything else its bytes as "bin" with no
// announcement. Unlike the id's top byte, the type means the same in every
// dataset.
NativeForm native_form_of_type(DatFileType type, std::uint32_t id,
                               std::span<const std::byte> record);

}  // namespace vandrel::dat
