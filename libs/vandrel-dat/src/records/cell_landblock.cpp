/*
 * Unpacks a CellLandblock record from bytes in order. It reads the id, then a 32-bit has_objects
 * flag where any non-zero value means true, then the raw terrain and height blocks, which are
 * copied into fixed arrays.
 */
#include "vandrel/dat/records/cell_landblock.hpp"

#include <cstring>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

DatResult<CellLandblock> CellLandblock::unpack(std::span<const std::byte> bytes) {
  constexpr std::string_view kRecord = "CellLandblock";
  ByteReader reader(bytes);
  CellLandblock out;
  VDR_TRY(out.id, reader.read_u32("id", kRecord));
  VDR_TRY(const std::uint32_t has_objects, reader.read_u32("has_objects", kRecord));
  out.has_objects = has_objects != 0;
  VDR_TRY(auto terrain, reader.read_bytes(sizeof out.terrain, "terrain", kRecord));
  std::memcpy(out.terrain.data(), terrain.data(), terrain.size());
  // The heights are taken as one block, whose shortfall has its own message.
  if (reader.remaining() < out.height.size()) {
    auto error = ReadError::message("not enough bytes in reader");
    error.add_field("height", kRecord);
    return std::unexpected(DatError(std::move(error)));
  }
  VDR_TRY(auto height, reader.read_bytes(out.height.size()));
  std::memcpy(out.height.data(), height.data(), height.size());
  return out;
}

}  // namespace vandrel::dat
