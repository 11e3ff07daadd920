/*
 * Turns one record of the world walk into rows on a worker thread. spell_rows and weenie_rows each
 * fill a fresh RowBuffer for a single spell table or weenie table. landblock_rows instead appends
 * to a buffer the caller shares across a batch of records. Each follows the same steps: a repeated
 * entry gets its notice without being read, then the record is fetched and unpacked, and a failure
 * at either step becomes a notice in place of rows. The helpers in the anonymous namespace write a
 * row's cells in column order, so every begin is followed by that table's columns in order.
 */
#include "world_record_rows.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::dat::detail {
namespace {

// Writes one exported spell field as a cell. Text and integers go in as they are, and an empty
// optional double becomes null. The eight-number array becomes JSON text, e.g. {3,0,0,0,0,0,0,0}
// gives "[3,0,0,0,0,0,0,0]".
void spell_value(RowBuffer& rows, const SpellExportValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    rows.text(*text);
  } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
    rows.integer(*number);
  } else if (const auto* real = std::get_if<std::optional<double>>(&value)) {
    if (*real) {
      rows.real(**real);
    } else {
      rows.null();
    }
  } else {
    std::string list = "[";
    for (std::uint32_t component : std::get<std::array<std::uint32_t, 8>>(value)) {
      // The list holds more than "[" only after its first number, so a comma goes before every
      // number but the first.
      if (list.size() > 1) list += ',';
      list += fmt::format_int(component).str();
    }
    list += ']';
    rows.text(list);
  }
}






// One row per map entry: archive id, weenie id, the key's repr, then the value through `value`, in
// the map's iteration order. Nothing is written when the buffer does not want the table, so
// unwanted property maps cost no cells.
template <class Map, class Value>
void property_rows(RowBuffer& rows, WorldTable table, std::int64_t archive_id,
                   std::int64_t weenie_id, const Map& map, Value value) {
  if (!rows.wants(table)) return;
  for (const auto& [key, v] : map) {
    rows.begin(table);
    rows.integer(archive_id);
    rows.integer(weenie_id);
    rows.integer(key.repr());
    value(v);
  }
}


// The keys and the landblock's place that begin a landblock or object row.
void landblock_keys(RowBuffer& rows, RecordPlace place, std::uint16_t landblock) {
  rows.integer(place.archive_id);
  rows.integer(place.entry_index);
  rows.integer(landblock);
  rows.integer(landblock_grid_x(landblock));
  rows.integer(landblock_grid_y(landblock));
}

void object_row(RowBuffer& rows, RecordPlace place, std::uint16_t landblock, std::int64_t ordinal,
                std::string_view kind, std::uint32_t model_id, const common::Frame& frame) {
  const auto& o = frame.origin;
  const auto& q = frame.orientation;
  // Position x, y, z then orientation w, x, y, z, the order of the seven real columns after
  // model_id.
  const std::array<float, 7> reals = {o.x, o.y, o.z, q.w, q.x, q.y, q.z};
  // JSON mode goes through object_json, which writes the same columns straight into the text
  // without begin and the value calls.
  if (rows.json_mode()) {
    return rows.object_json({place.archive_id, place.entry_index}, landblock, ordinal, kind,
                            model_id, reals);
  }
  rows.begin(WorldTable::Objects);
  landblock_keys(rows, place, landblock);
  rows.integer(ordinal);
  rows.text(kind);
  rows.integer(model_id);
  // real turns a non-finite value into null.
  for (const float v : reals) rows.real(v);
}

}  // namespace

// Every spell of one spell table entry, in spell id order.
RowBuffer spell_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                     bool repeated) {
  // This buffer wants only the Spells table.
  RowBuffer rows(world_table_bit(WorldTable::Spells));
  // A repeated entry gives its notice without being read.
  if (repeated) {
    rows.notice(fmt::format("skip: 0x{:08X} SpellTable {}", entry.id,
                            DatError::repeated_entry().message()));
    return rows;
  }
  auto bytes = read_entry_content(archive, entry);
  if (!bytes) {
    rows.notice(fmt::format("skip: 0x{:08X} SpellTable fetch failed: {}", entry.id,
                            one_line_text(bytes.error())));
    return rows;
  }
  auto table = SpellTable::unpack(*bytes);
  if (!table) {
    rows.notice(
        fmt::format("skip: 0x{:08X} SpellTable unpack failed: {}", entry.id,
                    one_line_text(DatError(table.error()))));
    return rows;
  }
  const SpellExportFile file = export_spell_table(*table, {});
  for (const auto& [id, members] : file.spells) {
    // Each member's value goes to its field's slot, so the cells come out in kSpellFieldNames
    // order whatever order the members are in.
    std::array<const SpellExportValue*, kSpellFieldNames.size()> by_field{};
    for (const auto& member : members) by_field[static_cast<std::size_t>(member.field)] = &member.value;
    rows.begin(WorldTable::Spells);
    rows.integer(place.archive_id);
    rows.integer(place.entry_index);
    rows.integer(file.file_id);
    rows.integer(id);
    for (const SpellExportValue* value : by_field) spell_value(rows, *value);
  }
  return rows;
}

// A table that cannot be read or decoded, or that repeats an earlier
// entry, gives its notice and no rows; a Table file of another kind gives
// neither.
WeenieRows weenie_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                       bool repeated, WorldTableSet wanted) {
  // `weenies` starts at 0 and counts every weenie of the table, whether or not its Weenies row is
  // wanted. This keeps one weenie_id for the weenie's row and its property rows.
  WeenieRows out{RowBuffer(wanted), 0};
  if (repeated) {
    const WeenieTableFailure failure{entry.id, WeenieTableFailure::Stage::Repeated};
    out.rows.notice("skip: " + failure.text());
    return out;
  }
  auto read = read_weenie_table_entry(archive, entry);
  if (!read) {
    out.rows.notice("skip: " + read.error().text());
    return out;
  }
  // A Table file of another kind gives no notice and no rows.
  if (!*read) return out;
  RowBuffer& rows = out.rows;
  // Shared by the integer-valued property maps.
  const auto integer = [&rows](std::int64_t v) { rows.integer(v); };
  // weenies_by_key sorts by key, so weenie_id follows key order within the table: keys 7, 3, 9 get
  // ids 1, 0, 2.
  for (const auto& [key, weenie] : weenies_by_key(std::move(**read))) {
    const std::int64_t weenie_id = out.weenies++;
    // weenie_id is the second column, where replay adds the table's base to make it unique across
    // tables.
    if (rows.wants(WorldTable::Weenies)) {
      rows.begin(WorldTable::Weenies);
      rows.integer(place.archive_id);
      rows.integer(weenie_id);
      rows.integer(place.entry_index);
      rows.integer(entry.id);
      rows.integer(key);
      rows.integer(weenie.wcid);
      rows.integer(weenie.weenie_type);
      if (auto name = weenie.name()) {
        rows.text(*name);
      } else {
        rows.null();
      }
      if (auto icon = weenie.icon_id()) {
        rows.integer(*icon);
      } else {
        rows.null();
      }
    }
    const auto& p = weenie.properties;
    const std::int64_t a = place.archive_id;
    property_rows(rows, WorldTable::WeenieInt, a, weenie_id, p.ints, integer);
    property_rows(rows, WorldTable::WeenieInt64, a, weenie_id, p.int64s, integer);
    // Booleans are stored as 1 or 0.
    property_rows(rows, WorldTable::WeenieBool, a, weenie_id, p.bools,
                  [&rows](bool v) { rows.integer(v ? 1 : 0); });
    property_rows(rows, WorldTable::WeenieFloat, a, weenie_id, p.floats,
                  [&rows](double v) { rows.real(v); });
    property_rows(rows, WorldTable::WeenieString, a, weenie_id, p.strings,
                  [&rows](const std::string& v) { rows.text(v); });
    property_rows(rows, WorldTable::WeenieDataId, a, weenie_id, p.data_ids, integer);
    property_rows(rows, WorldTable::WeenieInstanceId, a, weenie_id, p.instance_ids, integer);
  }
  return out;
}

// One terrain or static-object record.
void landblock_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                    bool repeated, RowBuffer& rows) {
  using P = LandblockProblem;
  const std::uint16_t landblock = landblock_of(entry.id);
  // Any record that is not terrain is read as LandblockInfo; is_landblock_record lets only these
  // two types through.
  const bool is_terrain = entry.type_code == static_cast<std::uint32_t>(DatFileType::Landblock);
  // A repeated entry gives its notice, under its record kind, without being read.
  if (repeated) {
    const auto record = is_terrain ? P::Record::Terrain : P::Record::Objects;
    rows.notice(skip_line(landblock, {record, P::Stage::Repeated, DatError::repeated_entry()}));
    return;
  }
  if (is_terrain) {
    auto bytes = read_entry_content(archive, entry);
    if (!bytes) {
      rows.notice(skip_line(landblock, {P::Record::Terrain, P::Stage::Fetch, bytes.error()}));
      return;
    }
    auto terrain = CellLandblock::unpack(*bytes);
    if (!terrain) {
      rows.notice(skip_line(landblock, {P::Record::Terrain, P::Stage::Unpack, terrain.error()}));
      return;
    }
    // The lowest and highest of the terrain's heights, written after has_objects and before the
    // file id.
    const auto [low, high] = std::ranges::minmax(terrain->height);
    rows.begin(WorldTable::Landblocks);
    landblock_keys(rows, place, landblock);
    rows.integer(terrain->has_objects ? 1 : 0);
    rows.integer(low);
    rows.integer(high);
    rows.integer(entry.id);
    return;
  }
  auto bytes = read_entry_content(archive, entry);
  if (!bytes) {
    rows.notice(skip_line(landblock, {P::Record::Objects, P::Stage::Fetch, bytes.error()}));
    return;
  }
  auto info = LandblockInfo::unpack(*bytes);
  if (!info) {
    rows.notice(skip_line(landblock, {P::Record::Objects, P::Stage::Unpack, info.error()}));
    return;
  }
  // Ordinals count from 0 within this record in the order for_each_static_object visits the
  // objects, so an object is named by its entry and ordinal.
  std::int64_t ordinal = 0;
  for_each_static_object(*info, [&](StaticObjectKind kind, std::uint32_t id,
                                    const common::Frame& frame) {
    object_row(rows, place, landblock, ordinal++, static_object_kind_name(kind), id, frame);
  });
}

}  // namespace vandrel::dat::detail
