#pragma once
// LandblockInfo: the static objects and buildings of one landblock, file id
// 0xLLLLFFFE of the cell dataset. Little-endian, fields in this order; a list
// holds as many elements as the count read before it (counts are not kept):
//
//   LandblockInfo     id u32, num_cells u32, num_objects u32,
//                     objects (num_objects x Stab), num_buildings u16,
//                     pack_mask u16, buildings (num_buildings x BuildInfo),
//                     restriction_tables (only when pack_mask bit 0 is set)
//   Stab              id u32, frame Frame                        (32 bytes)
//   BuildInfo         model_id u32, frame Frame, num_leaves u32,
//                     num_portals u32, portals (num_portals x PortalInternal)
//   PortalInternal    flags u16, other_cell_id u16, other_portal_id u16,
//                     num_stabs u16, stab_list (num_stabs x u16), then 2
//                     unread bytes when num_stabs is odd (4-byte alignment)
//   RestrictionTable  count u16, _bucket_size u16 (discarded),
//                     tables (count x (key u32, value u32))
//
// Bytes after the last field are ignored.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vandrel/common/geometry.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

struct Stab {
  std::uint32_t id = 0;
  common::Frame frame;
  friend bool operator==(const Stab&, const Stab&) = default;
};

struct PortalInternal {
  std::uint16_t flags = 0;
  std::uint16_t other_cell_id = 0;
  std::uint16_t other_portal_id = 0;
  std::vector<std::uint16_t> stab_list;
  friend bool operator==(const PortalInternal&, const PortalInternal&) = default;
};

struct BuildInfo {
  std::uint32_t model_id = 0;
  common::Frame frame;
  std::uint32_t num_leaves = 0;
  std::vector<PortalInternal> portals;
  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

struct RestrictionTable {
  // Pairs in file order; a later pair replaces an earlier one with the same key.
  std::map<std::uint32_t, std::uint32_t> tables;
  friend bool operator==(const RestrictionTable&, const RestrictionTable&) = default;
};

struct LandblockInfo {
  static constexpr std::uint16_t kHasRestrictionTable = 0x1;

  std::uint32_t id = 0;
  std::uint32_t num_cells = 0;
  std::vector<Stab> objects;
  std::uint16_t pack_mask = 0;
  std::vector<BuildInfo> buildings;
  std::optional<RestrictionTable> restriction_tables;

  // Decodes from offset 0. Errors: BinRead, with the context of every record
  // level around the failing field, innermost first. A count larger than the
  // data fails at the first element that cannot be read.
  [[nodiscard]] static DatResult<LandblockInfo> unpack(std::span<const std::byte> bytes);

  friend bool operator==(const LandblockInfo&, const LandblockInfo&) = default;
};

// What a static object is: a loose object (a Stab) or a building.
enum class StaticObjectKind { Object, Building };
// "object" or "building", as the rows name them.
constexpr std::string_view static_object_kind_name(StaticObjectKind kind) {
  return kind == StaticObjectKind::Object ? "object" : "building";
}

// The one order of a landblock's static objects, used by every front end:
// calls f(kind, model id, frame) for the loose objects in record order, then
// the buildings in record order.
template <class F>
void for_each_static_object(const LandblockInfo& info, F&& f) {
  for (const Stab& stab : info.objects) f(StaticObjectKind::Object, stab.id, stab.frame);
  for (const BuildInfo& building : info.buildings) {
    f(StaticObjectKind::Building, building.model_id, building.frame);
  }
}

// The nested decoders read from the reader's position and advance it.
[[nodiscard]] std::expected<Stab, ReadError> read_stab(ByteReader& reader);
[[nodiscard]] std::expected<BuildInfo, ReadError> read_build_info(ByteReader& reader);
[[nodiscard]] std::expected<PortalInternal, ReadError> read_portal_internal(ByteReader& reader);
[[nodiscard]] std::expected<RestrictionTable, ReadError> read_restriction_table(
    ByteReader& reader);

}  // namespace vandrel::dat
