/*
 * Unpacks a LandblockInfo record: a list of placed objects, a list of buildings each with its
 * portals, and an optional restriction table. Every element reader takes the same ByteReader and
 * leaves it just past what it read, so the readers must run in record order. Counts taken from the
 * data are passed to reservation along with the fewest bytes one element can take.
 */
#include "vandrel/dat/records/landblock_info.hpp"

#include "vandrel/dat/records/geometry_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
std::expected<Stab, ReadError> read_stab(ByteReader& reader) {
  Stab stab;
  VDR_TRY(stab.id, reader.read_u32("id", "Stab"));
  VDR_TRY(stab.frame, in_field(read_frame(reader), "frame", "Stab"));
  return stab;
}

std::expected<PortalInternal, ReadError> read_portal_internal(ByteReader& reader) {
  constexpr std::string_view kRecord = "PortalInternal";
  PortalInternal portal;
  VDR_TRY(portal.flags, reader.read_u16("flags", kRecord));
  VDR_TRY(portal.other_cell_id, reader.read_u16("other_cell_id", kRecord));
  VDR_TRY(portal.other_portal_id, reader.read_u16("other_portal_id", kRecord));
  VDR_TRY(const std::uint16_t num_stabs, reader.read_u16("num_stabs", kRecord));
  // Each stab entry is one 16-bit value, so 2 bytes.
  portal.stab_list.reserve(reader.reservation(num_stabs, 2));
  for (std::uint16_t i = 0; i < num_stabs; ++i) {
    VDR_TRY(const std::uint16_t stab, reader.read_u16("stab_list", kRecord));
    portal.stab_list.push_back(stab);
  }
  // An odd list is followed by two padding bytes that are skipped, not read,
  // so a record may end right after the list.
  if (num_stabs % 2 != 0) reader.skip(2);
  return portal;
}

std::expected<BuildInfo, ReadError> read_build_info(ByteReader& reader) {
  constexpr std::string_view kRecord = "BuildInfo";
  BuildInfo building;
  VDR_TRY(building.model_id, reader.read_u32("model_id", kRecord));
  VDR_TRY(building.frame, in_field(read_frame(reader), "frame", kRecord));
  VDR_TRY(building.num_leaves, reader.read_u32("num_leaves", kRecord));
  VDR_TRY(const std::uint32_t num_portals, reader.read_u32("num_portals", kRecord));
  // A portal takes at least 8 bytes: four 16-bit fields with an empty stab list.
  building.portals.reserve(reader.reservation(num_portals, 8));
  for (std::uint32_t i = 0; i < num_portals; ++i) {
    VDR_TRY(auto portal, in_field(read_portal_internal(reader), "portals", kRecord));
    building.portals.push_back(std::move(portal));
  }
  return building;
}

std::expected<RestrictionTable, ReadError> read_restriction_table(ByteReader& reader) {
  constexpr std::string_view kRecord = "RestrictionTable";
  RestrictionTable table;
  VDR_TRY(const std::uint16_t count, reader.read_u16("count", kRecord));
  // The stored bucket size is read only to move past it and is not kept.
  VDR_TRY_VOID(reader.read_u16("_bucket_size", kRecord));
  for (std::uint16_t i = 0; i < count; ++i) {
    VDR_TRY(const std::uint32_t key, reader.read_u32("tables", kRecord));
    VDR_TRY(const std::uint32_t value, reader.read_u32("tables", kRecord));
    // A repeated key keeps the value read last.
    table.tables.insert_or_assign(key, value);
  }
  return table;
}

DatResult<LandblockInfo> LandblockInfo::unpack(std::span<const std::byte> bytes) {
  constexpr std::string_view kRecord = "LandblockInfo";
  ByteReader reader(bytes);
  LandblockInfo info;
  VDR_TRY(info.id, reader.read_u32("id", kRecord));
  VDR_TRY(info.num_cells, reader.read_u32("num_cells", kRecord));
  VDR_TRY(const std::uint32_t num_objects, reader.read_u32("num_objects", kRecord));
  // A Stab is exactly 32 bytes: a 4-byte id and a 28-byte frame.
  info.objects.reserve(reader.reservation(num_objects, 32));
  for (std::uint32_t i = 0; i < num_objects; ++i) {
    VDR_TRY(auto stab, in_field(read_stab(reader), "objects", kRecord));
    info.objects.push_back(stab);
  }
  VDR_TRY(const std::uint16_t num_buildings, reader.read_u16("num_buildings", kRecord));
  // pack_mask comes after the building count but before the buildings, and is kept for the
  // restriction-table test below.
  VDR_TRY(info.pack_mask, reader.read_u16("pack_mask", kRecord));
  // A building takes at least 40 bytes: model_id 4, frame 28, num_leaves 4 and num_portals 4.
  info.buildings.reserve(reader.reservation(num_buildings, 40));
  for (std::uint16_t i = 0; i < num_buildings; ++i) {
    VDR_TRY(auto building, in_field(read_build_info(reader), "buildings", kRecord));
    info.buildings.push_back(std::move(building));
  }
  // Without the flag, no bytes are read for the table and restriction_tables keeps its default.
  if ((info.pack_mask & kHasRestrictionTable) != 0) {
    VDR_TRY(info.restriction_tables,
            in_field(read_restriction_table(reader), "restriction_tables", kRecord));
  }
  return info;
}

}  // namespace vandrel::dat
