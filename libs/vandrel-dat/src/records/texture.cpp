/*
 * Parses a texture record: 16 skipped bytes, a u32 format, 4 more skipped bytes, and then the
 * picture data.
 */
#include "vandrel/dat/records/texture.hpp"

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

std::expected<Texture, ReadError> Texture::unpack(std::span<const std::byte> record) {
  ByteReader r(record);
  Texture texture;
  r.skip(16);
  VDR_TRY(texture.format, r.read_u32("format", "Texture"));
  r.skip(4);
  // The guard leaves picture empty when the position lies past the record's end, where subspan's
  // offset would exceed the size.
  if (r.position() <= record.size()) texture.picture = record.subspan(r.position());
  return texture;
}

}  // namespace vandrel::dat
