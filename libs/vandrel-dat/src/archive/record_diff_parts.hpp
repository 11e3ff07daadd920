#pragma once
// The parts of diff_records: one archive's side of the comparison, the
// hand-out of changes and skips, and the comparison of each record kind.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/archive/record_diff.hpp"

namespace vandrel::dat::record_diff_detail {

struct DiffSide {
  const Archive* archive = nullptr;
  EntryList list;
  std::vector<bool> repeated;  // by index position
  // The landblocks chosen, by number (the first namespace holding one wins).
  std::vector<LandblockSet> landblock_sets;
  std::map<std::uint16_t, std::pair<const LandblockSet*, ArchiveEntry>> landblocks;

  // A VRA entry in the chosen namespace (any without a choice); every DAT entry.
  bool selects(const ArchiveEntry& entry, const std::optional<std::string>& label) const;
  std::string key(const ArchiveEntry& entry) const { return entry_key(list.label(entry), entry.id); }
};

// Hands changes and skips to the callbacks and counts them; remembers the
// keys of the entries read as records, which the entry comparison leaves out.
struct Emitter {
  const RecordDiffCallbacks& callbacks;
  RecordDiffCounts& counts;
  std::set<std::string, std::less<>> record_keys;

  void change(const RecordChange& c);
  void skip(std::string_view text);
};

// Chooses each side's landblocks (select_landblocks, namespace by namespace
// for a VRA of several without a choice).
DatResult<void> choose_landblocks(DiffSide& side, const std::optional<std::string>& label,
                                  Emitter& out);
void diff_weenies(const DiffSide& a, const DiffSide& b, const std::optional<std::string>& label,
                  unsigned threads, Emitter& out);
void diff_landblocks(const DiffSide& a, const DiffSide& b, unsigned threads, Emitter& out);

}  // namespace vandrel::dat::record_diff_detail
