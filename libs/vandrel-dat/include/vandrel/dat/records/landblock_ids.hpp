#pragma once
// The file ids of a landblock's records in the cell dataset: the upper 16 bits
// name the landblock L, the lower 16 the record.
//
//   0xLLLLFFFF   terrain (CellLandblock)
//   0xLLLLFFFE   static objects (LandblockInfo)
//
// Landblock L has its place on the world's grid at column L >> 8 (grid x,
// growing eastwards) and row L & 0xFF (grid y, growing northwards).

#include <cstdint>

namespace vandrel::dat {

inline constexpr std::uint16_t kTerrainRecord = 0xFFFF;
inline constexpr std::uint16_t kLandblockInfoRecord = 0xFFFE;

constexpr std::uint16_t landblock_of(std::uint32_t file_id) {
  return static_cast<std::uint16_t>(file_id >> 16);
}
constexpr int landblock_grid_x(std::uint16_t landblock) { return landblock >> 8; }
constexpr int landblock_grid_y(std::uint16_t landblock) { return landblock & 0xFF; }
constexpr std::uint32_t terrain_file_id(std::uint16_t landblock) {
  return std::uint32_t{landblock} << 16 | kTerrainRecord;
}
constexpr std::uint32_t landblock_info_file_id(std::uint16_t landblock) {
  return std::uint32_t{landblock} << 16 | kLandblockInfoRecord;
}

}  // namespace vandrel::dat
