/*
 * Writes the world rows of a list of archives to a sink, one archive after another. For each
 * archive it emits the archive row and the entries rows directly, then reads the selected records.
 * Spell tables are read one at a time on the calling thread, weenie tables through an ordered
 * pipeline with one table per item, and landblock records through one of record batches. Workers
 * fill RowBuffers, which are replayed to the sink on the calling thread as the pipeline hands them
 * over. Every sink call updates the WorldRowCounts, and a sink that refuses a row ends the walk
 * with the counts so far.
 */
#include "vandrel/dat/archive/world_rows.hpp"

#include "world_record_rows.hpp"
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
using detail::RecordPlace;
using detail::RowBuffer;
using detail::WeenieRows;


// A sink call made directly, with the count kept.
bool emit(WorldRowSink& sink, WorldRowCounts& counts, WorldTable table,
          std::span<const WorldValue> values) {
  // Only accepted rows are counted; a refusal sets stopped.
  if (!sink.row(table, values)) {
    counts.stopped = true;
    return false;
  }
  ++counts.rows[static_cast<std::size_t>(table)];
  return true;
}

// An empty label becomes null rather than empty text.
WorldValue text_or_null(std::string_view text) {
  if (text.empty()) return std::monostate{};
  return text;
}

// Each type code's entry_type_label, made once.
class TypeLabels {
 public:
  explicit TypeLabels(const Archive& archive) : archive_(archive) {}
  std::string_view operator()(std::uint32_t code) {
    // try_emplace inserts an empty string only on the first sight of a code, and that string is
    // then filled. The returned view points into the map node, which stays in place while the
    // TypeLabels lives.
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
    // An empty namespace_index takes every namespace.
    return !namespace_index || entry.namespace_index == *namespace_index;
  }
};

bool emit_entries(const Archive& archive, std::int64_t archive_id, const EntryList& list,
                  WorldRowSink& sink, WorldRowCounts& counts) {
  TypeLabels labels(archive);
  // Columns: archive id, position, label, id, type code, type label, size, stored size, flags; the
  // array is refilled for each entry.
  WorldValue values[9];
  values[0] = archive_id;
  // Counts list positions from 0, the same entry_index the record rows carry.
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

// The archive's row, with what tells its version from another's.
DatResult<bool> emit_archive(const Archive& archive, std::int64_t archive_id,
                             const std::optional<ResourceNamespace>& chosen, const EntryList& list,
                             WorldRowSink& sink, WorldRowCounts& counts) {
  // The namespace column holds a DAT's dataset label from its header, else the chosen namespace,
  // else null.
  std::optional<std::string_view> ns;
  if (const auto* db = archive.dat()) {
    ns = dataset_label(dataset_kind(db->header()));
  } else if (chosen) {
    ns = chosen->as_str();
  }
  // A failure to compute the identity ends the whole walk with its error.
  VDR_TRY(const ArchiveIdentity identity, archive_identity(archive, list));
  const std::string path = archive.path().string();
  // The index hash as 16 zero-padded lowercase hex digits.
  const std::string hash = fmt::format("{:016x}", identity.index_hash);
  // path and hash are held as views, so they must outlive the emit call below.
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
  // Reports 0 of total at once, then the running count after each add. report_ refers to
  // options.progress, so the options must outlive this object.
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

// A terrain record counts only when Landblocks is wanted, and a LandblockInfo record only when
// Objects is. This keeps unwanted records out of both the reading and the progress total.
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
  // When the sink takes JSON, each buffer writes JSON lines on its worker and replay hands over
  // the text.
  const bool takes_json = sink.takes_json();
  std::vector<std::size_t> records;  // positions in the index
  const auto& entries = selection.list->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    if (selection.selects(e) && is_landblock_record(e, options.tables)) records.push_back(i);
  }
  // The record positions are split into index ranges, each record weighing 1 against
  // kRecordsPerBatch.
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
        // One buffer collects the rows and notices of the whole range, in record order.
        RowBuffer rows(options.tables, takes_json);
        for (std::size_t i = range.begin; i < range.end; ++i) {
          const std::size_t at = records[i];
          // entry_index is the position in the full list, not in `records`.
          landblock_rows(archive, entries[at], {archive_id, static_cast<std::int64_t>(at)},
                         selection.repeated[at], rows);
        }
        // Closes the last open JSON row so its brace is in the text before replay.
        if (takes_json) rows.finish_json();
        return rows;
      },
      [&](const common::IndexRange& range, RowBuffer&& rows) {
        // Progress counts records, so a batch adds its size. The base is 0 because these tables
        // have no weenie_id.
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
  // Parsed once before any archive, so a bad label returns its error before any row is written.
  if (options.namespace_label) {
    const NamespaceChoice choice(options.namespace_label);
    if (!choice.parsed()) return std::unexpected(choice.parsed().error());
    chosen = *choice.parsed();
  }
  // Weenie ids run on across tables and archives from this value.
  std::int64_t next_weenie_id = options.first_weenie_id;
  for (std::size_t a = 0; a < archives.size(); ++a) {
    const Archive& archive = *archives[a];
    // Archive ids run from first_archive_id by position in `archives`.
    const auto archive_id = options.first_archive_id + static_cast<std::int64_t>(a);
    // A listing error ends the walk with that error, even after earlier archives' rows have gone
    // to the sink.
    VDR_TRY(const EntryList list, list_entries(archive));
    if (wanted(world_table_bit(WorldTable::Archives))) {
      VDR_TRY(const bool taken, emit_archive(archive, archive_id, chosen, list, sink, counts));
      // The sink refused the archive row: return the counts so far.
      if (!taken) return counts;
    }
    if (options.progress) options.progress("entries", Progress{0, list.entries.size(), 0, 0});
    Selection selection{&list, archive.dat() != nullptr, std::nullopt, {}};
    // The namespace index is set only for a VRA; a DAT selects every entry.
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
    // Stops before computing the repeated flags when only archive and entries rows are wanted.
    if (!wanted(kAllWorldTables & ~world_table_bit(WorldTable::Archives) &
                ~world_table_bit(WorldTable::Entries))) {
      continue;
    }
    selection.repeated = repeated_entries(list.entries);
    std::vector<std::size_t> spell_tables;
    if (wanted(world_table_bit(WorldTable::Spells))) {
      for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const ArchiveEntry& e = list.entries[i];
        // Spell tables are found by id, one at most per namespace being the usual case, and read
        // serially in list order.
        if (e.id == kSpellTableId && selection.selects(e)) spell_tables.push_back(i);
      }
    }
    std::vector<WeenieTablePosition> weenie_tables;
    if (wanted(kWeenieTables)) {
      weenie_tables = weenie_table_positions(
          list, [&](const ArchiveEntry& e) { return selection.selects(e); });
    }
    // Counted up front so the progress total is known before any record is read; walk_landblocks
    // picks the same records with the same test.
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
            // The base is taken on the calling thread as each table is handed over, so ids are
            // contiguous. With first_weenie_id 100 and tables of 3 and 2 weenies, the first gets
            // 100 to 102 and the second 103 to 104.
            const std::int64_t base = next_weenie_id;
            next_weenie_id += table.weenies;
            progress.add(1);
            return table.rows.replay(sink, counts, base);
          });
      if (!done) return counts;
    }
    // The landblock pipeline is skipped when no record was selected.
    if (landblock_records != 0 &&
        !walk_landblocks(archive, archive_id, selection, options, sink, counts, progress)) {
      return counts;
    }
  }
  return counts;
}

// Writes one row as a JSON line, pairing columns and values up to the shorter of the two. The
// first key holds the opening brace, so an empty table or empty values get '{' here and come out
// as "{}\n".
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
