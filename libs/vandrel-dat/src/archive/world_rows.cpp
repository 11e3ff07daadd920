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
#include "vandrel/dat/archive/archive_identity.hpp"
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
  WorldValue values[9];
  values[0] = archive_id;
  std::int64_t index = 0;
  for (const ArchiveEntry& e : list.entries) {
    values[1] = index++;
    values[2] = text_or_null(list.label(e));
    values[3] = std::int64_t{e.id};
    values[4] = std::int64_t{e.type_code};
    values[5] = labels(e.type_code);
    values[6] = std::int64_t{e.size};
    values[7] = std::int64_t{e.stored_size};
    values[8] = std::int64_t{e.flags};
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

// Where a record's rows come from: its archive and its position in the index.
struct RecordPlace {
  std::int64_t archive_id;
  std::int64_t entry_index;
};

// Every spell of one spell table entry, in spell id order.
RowBuffer spell_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                     bool repeated) {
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
    rows.integer(place.archive_id);
    rows.integer(place.entry_index);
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

// A table that cannot be read or decoded, or that repeats an earlier
// entry, gives its notice and no rows; a Table file of another kind gives
// neither.
WeenieRows weenie_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                       bool repeated, WorldTableSet wanted) {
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
  const std::array<float, 7> reals = {o.x, o.y, o.z, q.w, q.x, q.y, q.z};
  if (rows.json_mode()) {
    return rows.object_json({place.archive_id, place.entry_index}, landblock, ordinal, kind,
                            model_id, reals);
  }
  rows.begin(WorldTable::Objects);
  landblock_keys(rows, place, landblock);
  rows.integer(ordinal);
  rows.text(kind);
  rows.integer(model_id);
  for (const float v : reals) rows.real(v);
}

// One terrain or static-object record.
void landblock_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                    bool repeated, RowBuffer& rows) {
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
  std::int64_t ordinal = 0;
  for_each_static_object(*info, [&](StaticObjectKind kind, std::uint32_t id,
                                    const common::Frame& frame) {
    object_row(rows, place, landblock, ordinal++, static_object_kind_name(kind), id, frame);
  });
}

// The archive's row, with what tells its version from another's.
DatResult<bool> emit_archive(const Archive& archive, std::int64_t archive_id,
                             const std::optional<ResourceNamespace>& chosen, const EntryList& list,
                             WorldRowSink& sink, WorldRowCounts& counts) {
  std::optional<std::string_view> ns;
  if (const auto* db = archive.dat()) {
    ns = dataset_label(dataset_kind(db->header()));
  } else if (chosen) {
    ns = chosen->as_str();
  }
  VDR_TRY(const ArchiveIdentity identity, archive_identity(archive, list));
  const std::string path = archive.path().string();
  const std::string hash = fmt::format("{:016x}", identity.index_hash);
  const WorldValue values[] = {archive_id,
                               std::string_view(path),
                               archive.kind_text(),
                               ns ? WorldValue(*ns) : WorldValue(),
                               static_cast<std::int64_t>(identity.size),
                               identity.mtime_seconds,
                               std::string_view(hash)};
  return emit(sink, counts, WorldTable::Archives, values);
}

// The records one archive's walk decodes, told to the progress callback as
// each one's rows are handed over.
class RecordProgress {
 public:
  RecordProgress(const WorldRowOptions& options, std::uint64_t total)
      : report_(options.progress), total_(total) {
    tell();
  }
  void add(std::uint64_t records) {
    done_ += records;
    tell();
  }

 private:
  void tell() const {
    if (report_) report_("records", Progress{done_, total_, 0, 0});
  }
  const std::function<void(std::string_view, const Progress&)>& report_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
};

bool is_landblock_record(const ArchiveEntry& e, WorldTableSet tables) {
  return ((tables & world_table_bit(WorldTable::Landblocks)) != 0 &&
          e.type_code == static_cast<std::uint32_t>(DatFileType::Landblock)) ||
         ((tables & world_table_bit(WorldTable::Objects)) != 0 &&
          e.type_code == static_cast<std::uint32_t>(DatFileType::LandblockInfo));
}

// How many records a worker takes at once: one is too little work to hand
// between threads.
constexpr std::size_t kRecordsPerBatch = 64;

bool walk_landblocks(const Archive& archive, std::int64_t archive_id, const Selection& selection,
                     const WorldRowOptions& options, WorldRowSink& sink, WorldRowCounts& counts,
                     RecordProgress& progress) {
  const bool takes_json = sink.takes_json();
  std::vector<std::size_t> records;  // positions in the index
  const auto& entries = selection.list->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    if (selection.selects(e) && is_landblock_record(e, options.tables)) records.push_back(i);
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
          const std::size_t at = records[i];
          landblock_rows(archive, entries[at], {archive_id, static_cast<std::int64_t>(at)},
                         selection.repeated[at], rows);
        }
        if (takes_json) rows.finish_json();
        return rows;
      },
      [&](const common::IndexRange& range, RowBuffer&& rows) {
        progress.add(range.end - range.begin);
        return rows.replay(sink, counts, 0);
      });
}

}  // namespace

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
  std::int64_t next_weenie_id = options.first_weenie_id;
  for (std::size_t a = 0; a < archives.size(); ++a) {
    const Archive& archive = *archives[a];
    const auto archive_id = options.first_archive_id + static_cast<std::int64_t>(a);
    VDR_TRY(const EntryList list, list_entries(archive));
    if (wanted(world_table_bit(WorldTable::Archives))) {
      VDR_TRY(const bool taken, emit_archive(archive, archive_id, chosen, list, sink, counts));
      if (!taken) return counts;
    }
    if (options.progress) options.progress("entries", Progress{0, list.entries.size(), 0, 0});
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
    if (options.progress) {
      options.progress("entries", Progress{list.entries.size(), list.entries.size(), 0, 0});
    }
    if (!wanted(kAllWorldTables & ~world_table_bit(WorldTable::Archives) &
                ~world_table_bit(WorldTable::Entries))) {
      continue;
    }
    selection.repeated = repeated_entries(list.entries);
    std::vector<std::size_t> spell_tables;
    if (wanted(world_table_bit(WorldTable::Spells))) {
      for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const ArchiveEntry& e = list.entries[i];
        if (e.id == kSpellTableId && selection.selects(e)) spell_tables.push_back(i);
      }
    }
    std::vector<WeenieTablePosition> weenie_tables;
    if (wanted(kWeenieTables)) {
      weenie_tables = weenie_table_positions(
          list, [&](const ArchiveEntry& e) { return selection.selects(e); });
    }
    const auto landblock_records = static_cast<std::uint64_t>(
        std::ranges::count_if(list.entries, [&](const ArchiveEntry& e) {
          return selection.selects(e) && is_landblock_record(e, options.tables);
        }));
    RecordProgress progress(options,
                            spell_tables.size() + weenie_tables.size() + landblock_records);
    for (const std::size_t i : spell_tables) {
      const RecordPlace place{archive_id, static_cast<std::int64_t>(i)};
      if (!spell_rows(archive, list.entries[i], place, selection.repeated[i])
               .replay(sink, counts, 0)) {
        return counts;
      }
      progress.add(1);
    }
    if (!weenie_tables.empty()) {
      const bool done = common::ordered_pipeline(
          std::span<const WeenieTablePosition>(weenie_tables), {.threads = options.threads},
          [](const WeenieTablePosition&) { return std::uint64_t{1}; },
          [&](const WeenieTablePosition& at) {
            const RecordPlace place{archive_id, static_cast<std::int64_t>(at.index)};
            return weenie_rows(archive, list.entries[at.index], place, at.repeated,
                               options.tables);
          },
          [&](const WeenieTablePosition&, WeenieRows&& table) {
            const std::int64_t base = next_weenie_id;
            next_weenie_id += table.weenies;
            progress.add(1);
            return table.rows.replay(sink, counts, base);
          });
      if (!done) return counts;
    }
    if (landblock_records != 0 &&
        !walk_landblocks(archive, archive_id, selection, options, sink, counts, progress)) {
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
