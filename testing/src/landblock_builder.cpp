/*
 * Encodes terrain and landblock-info records into the byte layout of the cell DAT and makes sample
 * values for tests; every field goes out through the append helpers in the order the code lists
 * them.
 */
#include "vandrel/testing/landblock_builder.hpp"

#include "vandrel/testing/dat_builder.hpp"

namespace vandrel::testing {
namespace {

// A frame is seven floats: the origin x, y, z, then the rotation as w, x, y, z.
void append_frame(std::string& out, const common::Frame& frame) {
  append_f32(out, frame.origin.x);
  append_f32(out, frame.origin.y);
  append_f32(out, frame.origin.z);
  append_f32(out, frame.orientation.w);
  append_f32(out, frame.orientation.x);
  append_f32(out, frame.orientation.y);
  append_f32(out, frame.orientation.z);
}

}  // namespace

std::string encode_cell_landblock(const dat::CellLandblock& terrain) {
  std::string out;
  append_u32(out, terrain.id);
  // The object flag takes a full 32-bit word holding 1 or 0.
  append_u32(out, terrain.has_objects ? 1 : 0);
  for (std::uint16_t word : terrain.terrain) append_u16(out, word);
  // Heights take one byte each and come after all the terrain words.
  for (std::uint8_t h : terrain.height) out += static_cast<char>(h);
  return out;
}

std::string encode_landblock_info(const dat::LandblockInfo& info) {
  std::string out;
  append_u32(out, info.id);
  append_u32(out, info.num_cells);
  append_u32(out, static_cast<std::uint32_t>(info.objects.size()));
  for (const auto& stab : info.objects) {
    append_u32(out, stab.id);
    append_frame(out, stab.frame);
  }
  // The building count is only 16 bits and shares its 32-bit word with pack_mask.
  append_u16(out, static_cast<std::uint16_t>(info.buildings.size()));
  append_u16(out, info.pack_mask);
  for (const auto& building : info.buildings) {
    append_u32(out, building.model_id);
    append_frame(out, building.frame);
    append_u32(out, building.num_leaves);
    append_u32(out, static_cast<std::uint32_t>(building.portals.size()));
    for (const auto& portal : building.portals) {
      append_u16(out, portal.flags);
      append_u16(out, portal.other_cell_id);
      append_u16(out, portal.other_portal_id);
      append_u16(out, static_cast<std::uint16_t>(portal.stab_list.size()));
      for (std::uint16_t stab : portal.stab_list) append_u16(out, stab);
      // Stab lists are padded to an even count of 16-bit ids, so each portal ends on a 4-byte
      // boundary: three ids are followed by one zero id.
      if (portal.stab_list.size() % 2 != 0) append_u16(out, 0);
    }
  }
  // Without restriction tables nothing follows the buildings; with them, a 16-bit count and a zero
  // word come before the key/value pairs.
  if (info.restriction_tables) {
    append_u16(out, static_cast<std::uint16_t>(info.restriction_tables->tables.size()));
    append_u16(out, 0);
    for (const auto& [key, value] : info.restriction_tables->tables) {
      append_u32(out, key);
      append_u32(out, value);
    }
  }
  return out;
}

dat::CellLandblock sample_terrain(std::uint16_t landblock, bool has_objects, unsigned step) {
  dat::CellLandblock terrain;
  terrain.id = terrain_id(landblock);
  terrain.has_objects = has_objects;
  for (std::size_t k = 0; k < dat::CellLandblock::kVertices; ++k) {
    terrain.terrain[k] = static_cast<std::uint16_t>(0x0100 + k);
    // Height k is k * step mod 256, so with step 2 vertex 200 gets 144.
    terrain.height[k] = static_cast<std::uint8_t>((k * step) % 256);
  }
  return terrain;
}

dat::Stab identity_stab(std::uint32_t id, common::Vector3 origin) {
  // Orientation w = 1 with x, y, z at zero is the identity rotation.
  return {id, {origin, {1.0f, 0.0f, 0.0f, 0.0f}}};
}

}  // namespace vandrel::testing
