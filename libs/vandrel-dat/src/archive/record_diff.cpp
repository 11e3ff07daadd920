/*
 * Compares two archives record by record. Each side is first listed with its repeated entries
 * marked, and its landblocks are chosen. Weenies, spells and landblocks are then compared as
 * decoded records. The generic entry diff runs last and only reports keys that the earlier steps
 * did not put into `record_keys`, so that set must be filled before it runs. Emitter tallies every
 * change and skip by kind and forwards them to the optional callbacks. An allocation failure
 * anywhere in the run becomes an out-of-memory error.
 */
#include "vandrel/dat/archive/record_diff.hpp"

#include <map>
#include <new>

#include <fmt/format.h>

#include "record_diff_parts.hpp"
#include "record_fields.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/records/record_documents.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/spell_table.hpp"

namespace vandrel::dat {
namespace record_diff_detail {

bool DiffSide::selects(const ArchiveEntry& entry, const std::optional<std::string>& label) const {
  // With no label, or when the archive is a .dat, every entry is selected. Otherwise an entry must
  // have a namespace whose label matches.
  if (!label || archive->dat()) return true;
  return entry.namespace_index != ArchiveEntry::kInvalidNamespace && list.label(entry) == *label;
}

void Emitter::change(const RecordChange& c) {
  // The tallies are indexed by the change's Kind value.
  auto& kind = counts.kinds[static_cast<std::size_t>(c.kind)];
  switch (c.change) {
    case RecordChange::Change::Added: ++kind.added; break;
    case RecordChange::Change::Removed: ++kind.removed; break;
    case RecordChange::Change::Changed: ++kind.changed; break;
  }
  if (callbacks.change) callbacks.change(c);
}

void Emitter::skip(std::string_view text) {
  ++counts.skipped;
  if (callbacks.skip) callbacks.skip(text);
}

namespace {

// ---- Spells and spell sets, from the spell table.

struct Spells {
  bool readable = true;
  std::map<std::uint32_t, std::vector<SpellExportMember>> spells;
  std::map<std::uint32_t, std::map<std::uint32_t, std::vector<std::uint32_t>>> sets;
};

Spells load_spells(const DiffSide& side, const std::optional<std::string>& label, Emitter& out) {
  Spells found;
  for (std::size_t i = 0; i < side.list.entries.size(); ++i) {
    const ArchiveEntry& e = side.list.entries[i];
    if (e.id != kSpellTableId || !side.selects(e, label)) continue;
    // The key is claimed before any failure, so a skipped or unreadable spell table is never
    // reported again by the generic entry diff.
    out.record_keys.insert(side.key(e));
    if (side.repeated[i]) {
      out.skip(fmt::format("0x{:08X} SpellTable {}", e.id, DatError::repeated_entry().message()));
      continue;
    }
    auto bytes = read_entry_content(*side.archive, e);
    if (!bytes) {
      out.skip(fmt::format("0x{:08X} SpellTable fetch failed: {}", e.id,
                           one_line_text(bytes.error())));
      // Marking the side unreadable makes diff_spells skip both spell comparisons, so the whole
      // table is not reported as added or removed. When no spell table is selected, the side stays
      // readable with empty maps.
      found.readable = false;
      return found;
    }
    auto table = SpellTable::unpack(*bytes);
    if (!table) {
      out.skip(fmt::format("0x{:08X} SpellTable unpack failed: {}", e.id,
                           one_line_text(DatError(table.error()))));
      found.readable = false;
      return found;
    }
    SpellExportRequest every;
    // Every field is requested by index from 0 up to kSpellFieldNames.size() - 1, cast to the
    // enum.
    for (std::size_t f = 0; f < kSpellFieldNames.size(); ++f) {
      every.fields.push_back(static_cast<SpellExportField>(f));
    }
    found.spells = export_spell_table(*table, every).spells;
    for (const auto& [id, set] : table->spell_sets) {
      auto& tiers = found.sets[id];
      for (const auto& [tier, spells] : set.tiers) tiers[tier] = spells.spells;
    }
  }
  return found;
}

std::optional<std::string> spell_name(const std::vector<SpellExportMember>& members) {
  for (const auto& m : members) {
    if (m.field == SpellExportField::Name) {
      // The first Name member holding a string wins; a spell with none has no name.
      if (const auto* text = std::get_if<std::string>(&m.value)) return *text;
    }
  }
  return std::nullopt;
}

Fields spell_fields(const std::vector<SpellExportMember>& members) {
  Fields fields;
  FieldSink sink(fields);
  sink.begin_object();
  describe_spell_fields(sink, members);
  sink.end_object();
  return fields;
}

Fields set_fields(const std::map<std::uint32_t, std::vector<std::uint32_t>>& tiers) {
  Fields fields;
  // One field per tier, named "tier[N]", whose value is that tier's list of spell ids.
  for (const auto& [tier, spells] : tiers) fields.emplace_back(fmt::format("tier[{}]", tier), spells);
  return fields;
}

// Compares two maps of records by key; `describe` gives a record's fields
// and `name` its name.
template <class Map, class Describe, class Name>
void diff_maps(const Map& a, const Map& b, RecordChange::Kind kind, Describe describe, Name name,
               Emitter& out) {
  const auto same = [](std::string_view path) { return std::string(path); };
  auto x = a.begin();
  auto y = b.begin();
  // Both maps are walked in ascending key order. For a with keys {1,3} and b with keys {2,3}: 1 is
  // Removed with a's name, 2 is Added, and 3 is compared. A Changed record takes b's name and is
  // emitted only if some field differs.
  while (x != a.end() || y != b.end()) {
    if (y == b.end() || (x != a.end() && x->first < y->first)) {
      out.change({kind, RecordChange::Change::Removed, x->first, name(x->second), 0, 0, {}, {}});
      ++x;
    } else if (x == a.end() || y->first < x->first) {
      out.change({kind, RecordChange::Change::Added, y->first, name(y->second), 0, 0, {}, {}});
      ++y;
    } else {
      RecordChange c{kind, RecordChange::Change::Changed, x->first, name(y->second), 0, 0, {}, {}};
      compare_fields(describe(x->second), describe(y->second), same, c.fields);
      if (!c.fields.empty()) out.change(c);
      ++x;
      ++y;
    }
  }
}

void diff_spells(const DiffSide& a, const DiffSide& b, const std::optional<std::string>& label,
                 Emitter& out) {
  // Both sides are loaded before the readability check, so both spell-table keys get claimed.
  const Spells sa = load_spells(a, label, out);
  const Spells sb = load_spells(b, label, out);
  if (!sa.readable || !sb.readable) return;
  diff_maps(sa.spells, sb.spells, RecordChange::Kind::Spell, spell_fields, spell_name, out);
  const auto no_name = [](const auto&) { return std::optional<std::string>(); };
  diff_maps(sa.sets, sb.sets, RecordChange::Kind::SpellSet, set_fields, no_name, out);
}

// ---- Every other entry, as diff compares it.

DatResult<void> diff_other_entries(const Archive& a, const Archive& b,
                                   const RecordDiffOptions& options, Emitter& out) {
  const auto wanted = [&](std::string_view key) {
    // Keys already handled by a record comparison are dropped. With a label, a key is kept when it
    // has no colon or when the text before its last colon equals the label, e.g. "x:y" with label
    // "x".
    if (out.record_keys.contains(key)) return false;
    if (!options.namespace_label) return true;
    const std::size_t colon = key.rfind(':');
    return colon == std::string_view::npos || key.substr(0, colon) == *options.namespace_label;
  };
  auto counts = diff(a, b, {.threads = options.threads},
                     {.progress = {},
                      .skip =
                          [&](std::string_view key, const DatError& why) {
                            if (wanted(key)) out.skip(fmt::format("{}: {}", key, why.message()));
                          },
                      .difference =
                          [&](const Difference& d) {
                            if (!wanted(d.key)) return;
                            // Added and Removed map directly; every other difference kind counts
                            // as Changed.
                            const auto change = d.kind == Difference::Kind::Added
                                                    ? RecordChange::Change::Added
                                                : d.kind == Difference::Kind::Removed
                                                    ? RecordChange::Change::Removed
                                                    : RecordChange::Change::Changed;
                            out.change({RecordChange::Kind::Entry, change, 0, {}, 0, 0, {}, d});
                          }});
  // A failed generic diff is returned, but changes emitted before the failure have already reached
  // the callbacks.
  if (!counts) return std::unexpected(std::move(counts.error()));
  return {};
}

DatResult<DiffSide> side_of(const Archive& archive) {
  VDR_TRY(EntryList list, list_entries(archive));
  DiffSide side{&archive, std::move(list), {}, {}, {}};
  // `repeated` runs parallel to `list.entries`, indexed the same way.
  side.repeated = repeated_entries(side.list.entries);
  return side;
}

}  // namespace
}  // namespace record_diff_detail

DatResult<RecordDiffCounts> diff_records(const Archive& a, const Archive& b,
                                         const RecordDiffOptions& options,
                                         const RecordDiffCallbacks& callbacks) {
  using namespace record_diff_detail;
  try {
    VDR_TRY(DiffSide side_a, side_of(a));
    VDR_TRY(DiffSide side_b, side_of(b));
    RecordDiffCounts counts;
    Emitter out{callbacks, counts, {}};
    // Landblocks are chosen for both sides before any diff, so their keys are already claimed.
    VDR_TRY_VOID(choose_landblocks(side_a, options.namespace_label, out));
    VDR_TRY_VOID(choose_landblocks(side_b, options.namespace_label, out));
    // A thread count of zero means one thread per online CPU.
    const unsigned threads = options.threads != 0 ? options.threads : common::online_cpus();
    diff_weenies(side_a, side_b, options.namespace_label, threads, out);
    diff_spells(side_a, side_b, options.namespace_label, out);
    diff_landblocks(side_a, side_b, threads, out);
    // Runs last because its filter depends on every key claimed by the steps above.
    VDR_TRY_VOID(diff_other_entries(a, b, options, out));
    return counts;
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::out_of_memory());
  }
}

}  // namespace vandrel::dat
