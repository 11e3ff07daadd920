#pragma once
// Encodes landblock records (terrain and static objects) as the cell dataset
// stores them, for tests, the demo and the benchmarks.

#include <cstdint>
#include <string>

#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/landblock_info.hpp"

namespace vandrel::testing {

// File ids of landblock L (the upper 16 bits of its files' ids).
constexpr std::uint32_t terrain_id(std::uint16_t landblock) {
  return dat::terrain_file_id(landblock);
}
constexpr std::uint32_t landblock_info_id(std::uint16_t landblock) {
  return dat::landblock_info_file_id(landblock);
}

// The 251-byte terrain record.
std::string encode_cell_landblock(const dat::CellLandblock& terrain);

// The static-object record; an odd stab list is followed by two zero bytes,
// and the restriction table is written when present (pack_mask is taken as
// given, so a fixture can make the two disagree).
std::string encode_landblock_info(const dat::LandblockInfo& info);

// A terrain record for landblock L whose height at index k is (k * step) mod 256.
dat::CellLandblock sample_terrain(std::uint16_t landblock, bool has_objects, unsigned step = 1);

// A static object at the given origin with the identity rotation.
dat::Stab identity_stab(std::uint32_t id, common::Vector3 origin);

}  // namespace vandrel::testing
