#pragma once
// The landblocks of an archive, read record by record: every terrain record
// (the entries of type Landblock, in a cell DAT the ids ending in FFFF) with,
// when asked for, the static-object record beside it (entry L * 65536 +
// 0xFFFE of the same namespace).
//
// Damaged records do not end a walk: a terrain record that cannot be read or
// decoded gives no terrain, an object record that cannot be read or decoded
// gives no objects, and each such record is named in the landblock's
// problems. A missing object record means no objects.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_info.hpp"

namespace vandrel::dat {

// The terrain records to read and the object records beside them.
struct LandblockSet {
  std::vector<ArchiveEntry> terrain;  // in index order
  std::vector<ArchiveEntry> infos;    // sorted by (namespace, id)

  // The object record beside a terrain record, or null.
  const ArchiveEntry* info_for(const ArchiveEntry& terrain_entry) const;
};

// A VRA is read in the one namespace named (or the only one it has: an
// archive of several namespaces without a label fails with the lookup error
// every command gives); a label the archive does not hold selects nothing. A
// DAT ignores the label, as every lookup does.
DatResult<LandblockSet> select_landblocks(const Archive& archive,
                                          const std::optional<std::string>& namespace_label);

struct LandblockProblem {
  enum class Record { Terrain, Objects };
  // Repeated: the record repeats an earlier entry's namespace and id in the
  // index (the first is read).
  enum class Stage { Fetch, Unpack, Repeated };
  Record record;
  Stage stage;
  DatError error;
};

// How `map` and `landblock-objects-batch` tell a problem, without the line
// feed: "skip: 0x{:04X} {CellLandblock|LandblockInfo} {fetch|unpack} failed:
// {message}"; a repeated record "skip: 0x{:04X} {CellLandblock|LandblockInfo}
// occurs twice in the index".
std::string skip_notice(std::uint16_t landblock, const LandblockProblem& problem);
// The same words for the record front ends (db, dump), the error in one
// plain line (one_line_text) where skip_notice gives its message whole.
std::string skip_line(std::uint16_t landblock, const LandblockProblem& problem);

struct LandblockRecords {
  std::uint16_t landblock = 0;
  std::optional<CellLandblock> terrain;   // none when it could not be read
  std::optional<LandblockInfo> objects;   // none when absent, not asked for or unreadable
  std::vector<LandblockProblem> problems;  // in the order met: terrain first
};

// Reads one landblock; its objects only when `with_objects` and the terrain
// could be read.
LandblockRecords read_landblock(const Archive& archive, const LandblockSet& set,
                                const ArchiveEntry& terrain_entry, bool with_objects);

struct LandblockWalkOptions {
  bool with_objects = false;
  unsigned threads = 0;  // 0: the online CPUs
};

// Reads every landblock of the set on the worker threads and hands each to
// `use` in the set's order, whatever the thread count; `use` returns false
// to stop.
void for_each_landblock(
    const Archive& archive, const LandblockSet& set, const LandblockWalkOptions& options,
    const std::function<bool(const ArchiveEntry&, LandblockRecords&&)>& use);

}  // namespace vandrel::dat
