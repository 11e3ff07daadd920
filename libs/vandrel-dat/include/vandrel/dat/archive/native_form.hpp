#pragma once
// The native form of an archive file, chosen by the type byte of its id (the
// top byte) or by its file type, and by its content (native_extension): a
// texture holding a JPEG picture becomes the picture (".jpg"), a sound
// record a WAV file (".wav"), anything else its bytes unchanged (".bin"),
// with the line saying why. `extract` writes one file this way and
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

// How many first bytes of a record native_extension looks at.
inline constexpr std::size_t kNativeHeadSize = 20;

// The one rule naming a record's native form, by its file type and its
// content: "jpg" for a Texture whose format code (bytes 16 to 19) marks a
// JPEG and that is long enough to hold the picture (24 bytes or more);
// "wav" for an Audio record long enough for its sound header (30 bytes or
// more); "bin" for anything else. `head` is the record's first
// kNativeHeadSize bytes (fewer when it is shorter) and `record_size` its
// whole length, so a listing can name a record by reading its head alone.
// native_form and native_form_of_type choose their forms by it.
const char* native_extension(DatFileType type, std::span<const std::byte> head,
                             std::uint64_t record_size);

// The same forms chosen by the entry's file type (what the archive's type
// rule or index says), as whole-archive unpacking does: a Texture or an
// Audio record in its native form, anything else its bytes as "bin" with no
// announcement. Unlike the id's top byte, the type means the same in every
// dataset.
NativeForm native_form_of_type(DatFileType type, std::uint32_t id,
                               std::span<const std::byte> record);

}  // namespace vandrel::dat
