#pragma once
// CellLandblock: the terrain of one landblock, file id 0xLLLLFFFF of the cell
// dataset. 251 bytes are read from the start of the file; any further bytes
// are ignored:
//
//   0    u32        id            the record's own file id
//   4    u32        has_objects   any non-zero value means true
//   8    81 x u16   terrain       one word per grid vertex, uninterpreted
//   170  81 x u8    height        one height per grid vertex
//
// The 81 vertices form a 9 x 9 grid; vertex (i, j) is element 9 * i + j.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

struct CellLandblock {
  static constexpr std::size_t kVertices = 81;
  static constexpr std::size_t kGridSide = 9;

  std::uint32_t id = 0;
  bool has_objects = false;
  std::array<std::uint16_t, kVertices> terrain{};
  std::array<std::uint8_t, kVertices> height{};

  // Decodes from offset 0. Errors: BinRead, naming the field that ran short;
  // a short height block fails with "not enough bytes in reader".
  [[nodiscard]] static DatResult<CellLandblock> unpack(std::span<const std::byte> bytes);

  friend bool operator==(const CellLandblock&, const CellLandblock&) = default;
};

}  // namespace vandrel::dat
