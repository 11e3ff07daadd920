/*
 * Parses a sound record: it skips 12 bytes, takes a 16-byte wave format and two unread bytes, and
 * keeps the remainder as the samples.
 */
#include "vandrel/dat/records/sound.hpp"

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

std::expected<Sound, ReadError> Sound::unpack(std::span<const std::byte> record) {
  ByteReader r(record);
  r.skip(12);
  VDR_TRY(const auto format, r.read_bytes(16, "wave_format", "Sound"));
  VDR_TRY_VOID(r.read_bytes(2, "_unknown", "Sound"));
  return Sound{format.first<16>(), record.subspan(r.position())};
}

}  // namespace vandrel::dat
