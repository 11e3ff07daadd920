#include "vandrel/dat/archive/world_rows.hpp"

#include "world_row_buffer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/common/json_writer.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/archive/archive_documents.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::dat {
namespace {

using detail::append_json_value;
using detail::json_keys;
using detail::kWeenieTables;
using detail::RowBuffer;

using K = WorldColumnKind;

constexpr WorldColumn kArchives[] = {
    {"archive_id", K::Integer}, {"path", K::Text}, {"kind", K::Text}, {"namespace", K::Text}};
constexpr WorldColumn kEntries[] = {
    {"archive_id", K::Integer}, {"namespace", K::Text}, {"file_id", K::Id},
    {"type_code", K::Integer},  {"type_label", K::Text}, {"size", K::Integer},
    {"stored_size", K::Integer}, {"flags", K::Integer}};
// The spell fields after file_id and spell_id, in SpellExportField order.
constexpr WorldColumn kSpells[] = {
    {"file_id", K::Id},          {"spell_id", K::Integer},
    {"name", K::Text},           {"description", K::Text},
    {"school", K::Integer},      {"category", K::Integer},
    {"bitfield", K::Integer},    {"base_mana", K::Integer},
    {"base_range_constant", K::Real}, {"base_range_mod", K::Real},
    {"power", K::Integer},       {"raw_components", K::Components},
    {"mana_mod", K::Integer},    {"formula_version", K::Integer}};
constexpr std::size_t kSpellFieldColumn = 2;
constexpr WorldColumn kWeenies[] = {{"weenie_id", K::Integer}, {"file_id", K::Id},
                                    {"table_key", K::Id},     {"wcid", K::Id},
                                    {"weenie_type", K::Integer}, {"name", K::Text},
                                    {"icon_id", K::Id}};
constexpr WorldColumn kWeenieInt[] = {{"weenie_id", K::Integer}, {"key", K::Integer}, {"value", K::Integer}};
constexpr WorldColumn kWeenieBool[] = {{"weenie_id", K::Integer}, {"key", K::Integer}, {"value", K::Boolean}};
constexpr WorldColumn kWeenieFloat[] = {{"weenie_id", K::Integer}, {"key", K::Integer}, {"value", K::Real}};
constexpr WorldColumn kWeenieString[] = {{"weenie_id", K::Integer}, {"key", K::Integer}, {"value", K::Text}};
constexpr WorldColumn kWeenieId[] = {{"weenie_id", K::Integer}, {"key", K::Integer}, {"value", K::Id}};
constexpr WorldColumn kLandblocks[] = {{"landblock", K::Landblock}, {"has_objects", K::Boolean},
                                       {"height_min", K::Integer},  {"height_max", K::Integer},
                                       {"terrain_file_id", K::Id}};
constexpr WorldColumn kObjects[] = {
    {"landblock", K::Landblock}, {"ordinal", K::Integer}, {"kind", K::Text}, {"model_id", K::Id},
    {"x", K::Float32},  {"y", K::Float32},  {"z", K::Float32}, {"qw", K::Float32},
    {"qx", K::Float32}, {"qy", K::Float32}, {"qz", K::Float32}};

const WorldTableInfo kTables[kWorldTableCount] = {
    {"archives", kArchives},
    {"entries", kEntries},
    {"spells", kSpells},
    {"weenies", kWeenies},
    {"weenie_int", kWeenieInt},
    {"weenie_int64", kWeenieInt},
    {"weenie_bool", kWeenieBool},
    {"weenie_float", kWeenieFloat},
    {"weenie_string", kWeenieString},
    {"weenie_data_id", kWeenieId},
    {"weenie_instance_id", kWeenieId},
    {"landblocks", kLandblocks},
    {"objects", kObjects},
};

constexpr WorldTableSet kLandblockTables =
    world_table_bit(WorldTable::Landblocks) | world_table_bit(WorldTable::Objects);


// A sink call made directly, with the count kept.
bool emit(WorldRowSink& sink, WorldRowCounts& counts, WorldTable table,
          std::span<const WorldValue> values) {
  if (!sink.row(table, values)) {
    counts.stopped = true;
    return false;
  }
  ++counts.rows[static_cast<std::size_t>(table)];
  return true;
}

WorldValue text_or_null(std::string_view text) {
  if (text.empty()) return std::monostate{};
  return text;
}

// Each type code's entry_type_label, made once.
class TypeLabels {
 public:
  explicit TypeLabels(const Archive& archive) : archive_(archive) {}
  std::string_view operator()(std::uint32_t code) {
    auto [at, fresh] = labels_.try_emplace(code);
    if (fresh) at->second = entry_type_label(archive_, code);
    return at->second;
  }

 private:
  const Archive& archive_;
  std::map<std::uint32_t, std::string> labels_;
};

// The entries whose records a walk reads: every entry of a DAT; a VRA's
// entries with a valid label, in the chosen namespace only when one is chosen.
struct Selection {
  const EntryList* list = nullptr;
  bool is_dat = false;
  std::optional<std::uint32_t> namespace_index;  // none: every namespace
  std::vector<bool> repeated;                     // by position: repeats an earlier entry

  bool selects(const ArchiveEntry& entry) const {
    if (is_dat) return true;
    if (entry.namespace_index >= list->labels.size()) return false;  // no lookup reaches it
    return !namespace_index || entry.namespace_index == *namespace_index;
  }
};

bool emit_entries(const Archive& archive, std::int64_t archive_id, const EntryList& list,
                  WorldRowSink& sink, WorldRowCounts& counts) {
  TypeLabels labels(archive);
  WorldValue values[std::size(kEntries)];
  values[0] = archive_id;
  for (const ArchiveEntry& e : list.entries) {
    values[1] = text_or_null(list.label(e));
    values[2] = std::int64_t{e.id};
    values[3] = std::int64_t{e.type_code};
    values[4] = labels(e.type_code);
    values[5] = std::int64_t{e.size};
    values[6] = std::int64_t{e.stored_size};
    values[7] = std::int64_t{e.flags};
    if (!emit(sink, counts, WorldTable::Entries, values)) return false;
  }
  return true;
}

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
      if (list.size() > 1) list += ',';
      list += fmt::format_int(component).str();
    }
    list += ']';
    rows.text(list);
  }
}

// Every spell of one spell table entry, in spell id order.
RowBuffer spell_rows(const Archive& archive, const ArchiveEntry& entry, bool repeated) {
  RowBuffer rows(world_table_bit(WorldTable::Spells));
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
    std::array<const SpellExportValue*, kSpellFieldNames.size()> by_field{};
    for (const auto& member : members) by_field[static_cast<std::size_t>(member.field)] = &member.value;
    rows.begin(WorldTable::Spells);
    rows.integer(file.file_id);
    rows.integer(id);
    for (const SpellExportValue* value : by_field) spell_value(rows, *value);
  }
  return rows;
}

// The rows of one weenie table; weenie_id counts from 0 within the table.
struct WeenieRows {
  RowBuffer rows;
  std::int64_t weenies = 0;
};

template <class Map, class Value>
void property_rows(RowBuffer& rows, WorldTable table, std::int64_t weenie_id, const Map& map,
                   Value value) {
  if (!rows.wants(table)) return;
  for (const auto& [key, v] : map) {
    rows.begin(table);
    rows.integer(weenie_id);
    rows.integer(key.repr());
    value(v);
  }
}

// A table that cannot be read or decoded, or that repeats an earlier
// entry, gives its notice and no rows; a Table file of another kind gives
// neither.
WeenieRows weenie_rows(const Archive& archive, const ArchiveEntry& entry, bool repeated,
                       WorldTableSet wanted) {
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
  if (!*read) return out;
  RowBuffer& rows = out.rows;
  const auto integer = [&rows](std::int64_t v) { rows.integer(v); };
  for (const auto& [key, weenie] : weenies_by_key(std::move(**read))) {
    const std::int64_t weenie_id = out.weenies++;
    if (rows.wants(WorldTable::Weenies)) {
      rows.begin(WorldTable::Weenies);
      rows.integer(weenie_id);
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
    property_rows(rows, WorldTable::WeenieInt, weenie_id, p.ints, integer);
    property_rows(rows, WorldTable::WeenieInt64, weenie_id, p.int64s, integer);
    property_rows(rows, WorldTable::WeenieBool, weenie_id, p.bools,
                  [&rows](bool v) { rows.integer(v ? 1 : 0); });
    property_rows(rows, WorldTable::WeenieFloat, weenie_id, p.floats,
                  [&rows](double v) { rows.real(v); });
    property_rows(rows, WorldTable::WeenieString, weenie_id, p.strings,
                  [&rows](const std::string& v) { rows.text(v); });
    property_rows(rows, WorldTable::WeenieDataId, weenie_id, p.data_ids, integer);
    property_rows(rows, WorldTable::WeenieInstanceId, weenie_id, p.instance_ids, integer);
  }
  return out;
}

void object_row(RowBuffer& rows, std::uint16_t landblock, std::int64_t ordinal, std::string_view kind,
                std::uint32_t model_id, const common::Frame& frame) {
  const auto& o = frame.origin;
  const auto& q = frame.orientation;
  const std::array<float, 7> reals = {o.x, o.y, o.z, q.w, q.x, q.y, q.z};
  if (rows.json_mode()) return rows.object_json(landblock, ordinal, kind, model_id, reals);
  rows.begin(WorldTable::Objects);
  rows.integer(landblock);
  rows.integer(ordinal);
  rows.text(kind);
  rows.integer(model_id);
  for (const float v : reals) rows.real(v);
}

// One terrain or static-object record.
void landblock_rows(const Archive& archive, const ArchiveEntry& entry, bool repeated,
                    RowBuffer& rows) {
  using P = LandblockProblem;
  const std::uint16_t landblock = landblock_of(entry.id);
  const bool is_terrain = entry.type_code == static_cast<std::uint32_t>(DatFileType::Landblock);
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
    const auto [low, high] = std::ranges::minmax(terrain->height);
    rows.begin(WorldTable::Landblocks);
    rows.integer(landblock);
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
  std::int64_t ordinal = 0;
  for_each_static_object(*info, [&](StaticObjectKind kind, std::uint32_t id,
                                    const common::Frame& frame) {
    object_row(rows, landblock, ordinal++, static_object_kind_name(kind), id, frame);
  });
}

// How many records a worker takes at once: one is too little work to hand
// between threads.
constexpr std::size_t kRecordsPerBatch = 64;

bool walk_landblocks(const Archive& archive, const Selection& selection, const WorldRowOptions& options,
                     WorldRowSink& sink, WorldRowCounts& counts) {
  const bool terrain = (options.tables & world_table_bit(WorldTable::Landblocks)) != 0;
  const bool objects = (options.tables & world_table_bit(WorldTable::Objects)) != 0;
  const bool takes_json = sink.takes_json();
  std::vector<std::size_t> records;  // positions in the index
  const auto& entries = selection.list->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    if (!selection.selects(e)) continue;
    if ((terrain && e.type_code == static_cast<std::uint32_t>(DatFileType::Landblock)) ||
        (objects && e.type_code == static_cast<std::uint32_t>(DatFileType::LandblockInfo))) {
      records.push_back(i);
    }
  }
  const auto batches = common::batch_ranges(
      records.size(), [](std::size_t) { return std::uint64_t{1}; }, kRecordsPerBatch,
      std::numeric_limits<std::uint64_t>::max());
  return common::ordered_pipeline(
      std::span<const common::IndexRange>(batches),
      // A batch held for its turn is its finished rows (in JSON, the output
      // text itself): a few per worker keep them all busy.
      {.threads = options.threads,
       .max_bytes_in_flight = std::numeric_limits<std::uint64_t>::max(),
       .max_items_in_flight = std::size_t{8} * common::resolve_threads(options.threads)},
      [](const common::IndexRange&) { return std::uint64_t{1}; },
      [&](const common::IndexRange& range) {
        RowBuffer rows(options.tables, takes_json);
        for (std::size_t i = range.begin; i < range.end; ++i) {
          landblock_rows(archive, entries[records[i]], selection.repeated[records[i]], rows);
        }
        if (takes_json) rows.finish_json();
        return rows;
      },
      [&](const common::IndexRange&, RowBuffer&& rows) { return rows.replay(sink, counts, 0); });
}

}  // namespace

std::span<const WorldTableInfo> world_tables() { return kTables; }

const WorldTableInfo& world_table(WorldTable table) {
  return kTables[static_cast<std::size_t>(table)];
}

std::optional<WorldTable> world_table_named(std::string_view name) {
  for (std::size_t i = 0; i < kWorldTableCount; ++i) {
    if (kTables[i].name == name) return static_cast<WorldTable>(i);
  }
  return std::nullopt;
}

std::uint64_t WorldRowCounts::total_rows() const {
  std::uint64_t total = 0;
  for (std::uint64_t n : rows) total += n;
  return total;
}

DatResult<WorldRowCounts> write_world_rows(std::span<const Archive* const> archives,
                                           const WorldRowOptions& options, WorldRowSink& sink) {
  WorldRowCounts counts;
  const auto wanted = [&](WorldTableSet tables) { return (options.tables & tables) != 0; };
  std::optional<ResourceNamespace> chosen;
  if (options.namespace_label) {
    const NamespaceChoice choice(options.namespace_label);
    if (!choice.parsed()) return std::unexpected(choice.parsed().error());
    chosen = *choice.parsed();
  }
  std::int64_t next_weenie_id = 1;
  for (std::size_t a = 0; a < archives.size(); ++a) {
    const Archive& archive = *archives[a];
    const auto archive_id = static_cast<std::int64_t>(a + 1);
    if (wanted(world_table_bit(WorldTable::Archives))) {
      std::optional<std::string_view> ns;
      if (const auto* db = archive.dat()) {
        ns = dataset_label(dataset_kind(db->header()));
      } else if (chosen) {
        ns = chosen->as_str();
      }
      const std::string path = archive.path().string();
      const WorldValue values[] = {archive_id, std::string_view(path), archive.kind_text(),
                                   ns ? WorldValue(*ns) : WorldValue()};
      if (!emit(sink, counts, WorldTable::Archives, values)) return counts;
    }
    if (!wanted(kAllWorldTables & ~world_table_bit(WorldTable::Archives))) continue;

    VDR_TRY(const EntryList list, list_entries(archive));
    Selection selection{&list, archive.dat() != nullptr, std::nullopt, {}};
    if (chosen && archive.vra()) {
      const auto found = std::ranges::find(list.labels, chosen->as_str());
      // A label the archive does not hold selects nothing.
      selection.namespace_index = found == list.labels.end()
                                      ? ArchiveEntry::kNoNamespace
                                      : static_cast<std::uint32_t>(found - list.labels.begin());
    }
    if (wanted(world_table_bit(WorldTable::Entries)) &&
        !emit_entries(archive, archive_id, list, sink, counts)) {
      return counts;
    }
    selection.repeated = repeated_entries(list.entries);
    if (wanted(world_table_bit(WorldTable::Spells))) {
      for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const ArchiveEntry& e = list.entries[i];
        if (e.id != kSpellTableId || !selection.selects(e)) continue;
        if (!spell_rows(archive, e, selection.repeated[i]).replay(sink, counts, 0)) return counts;
      }
    }
    if (wanted(kWeenieTables)) {
      const auto tables = weenie_table_positions(
          list, [&](const ArchiveEntry& e) { return selection.selects(e); });
      const bool done = common::ordered_pipeline(
          std::span<const WeenieTablePosition>(tables), {.threads = options.threads},
          [](const WeenieTablePosition&) { return std::uint64_t{1}; },
          [&](const WeenieTablePosition& at) {
            return weenie_rows(archive, list.entries[at.index], at.repeated, options.tables);
          },
          [&](const WeenieTablePosition&, WeenieRows&& table) {
            const std::int64_t base = next_weenie_id;
            next_weenie_id += table.weenies;
            return table.rows.replay(sink, counts, base);
          });
      if (!done) return counts;
    }
    if (wanted(kLandblockTables) && !walk_landblocks(archive, selection, options, sink, counts)) {
      return counts;
    }
  }
  return counts;
}


void append_world_row_json(std::string& out, WorldTable table,
                           std::span<const WorldValue> values) {
  const auto columns = world_table(table).columns;
  const auto& keys = json_keys(table);
  if (columns.empty() || values.empty()) out += '{';
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    out += keys[i];
    append_json_value(out, columns[i].kind, values[i]);
  }
  out += "}\n";
}

}  // namespace vandrel::dat
