#pragma once
// The weenie tables of an archive, chosen two ways:
//   - weenie-find and `weenie --wcid` scan the files whose id has the top
//     byte 0x0E (a DAT), or the entries stored with type 0x0E (a VRA):
//     weenie_table_files;
//   - the record front ends (db, dump, Python's weenies(), the archive view)
//     go by the entry's file type, as the entry walk reports it (a DAT's type
//     by its dataset's rule, a VRA's stored type code): is_weenie_table. In a
//     cell archive no entry is a table: an id such as 0x0E31011E there is an
//     indoor cell of landblock 0x0E31.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::dat {

inline constexpr std::uint32_t kWeenieTablePrefix = 0x0E;

struct WeenieTableRef {
  std::optional<ResourceNamespace> ns;  // VRA archives only
  std::uint32_t id = 0;

  NamespaceChoice choice() const { return ns ? NamespaceChoice(*ns) : NamespaceChoice(); }
};

// In index order. A VRA entry whose namespace field is not a valid label is
// left out (no lookup could reach it); fails only when the index cannot be
// read.
DatResult<std::vector<WeenieTableRef>> weenie_table_files(const Archive& archive);

// The table at `ref`, decoded; none when it cannot be read or decoded (a
// search skips such a file without a word).
std::optional<WeenieTable> read_weenie_table(const Archive& archive, const WeenieTableRef& ref);

// Hands `found` the weenie of class `wcid` of each table that holds one, in
// the tables' order, until it returns false; each table is released before
// the next is read.
void find_weenie_class(const Archive& archive, std::span<const WeenieTableRef> tables,
                       std::uint32_t wcid,
                       const std::function<bool(const WeenieTableRef&, Weenie&&)>& found);

// ---- By file type, one entry per index position.

// Whether the record front ends read the entry as a weenie table: its type
// is Table (0x0E) and it is not the spell table (kSpellTableId, read as
// spells).
bool is_weenie_table(const ArchiveEntry& entry);

// A weenie table that could not be read, named as the front ends name it:
// text() is "0x{ID:08X} WeenieTable {fetch|unpack} failed: {error in one
// line}" (one_line_text; a skip line is "skip: " and this), or, for an entry repeating an earlier
// entry's namespace and id, "0x{ID:08X} WeenieTable occurs twice in the
// index".
struct WeenieTableFailure {
  enum class Stage { Fetch, Unpack, Repeated };
  std::uint32_t id = 0;
  Stage stage = Stage::Fetch;
  DatError error = DatError::repeated_entry();

  std::string text() const;
};

// The positions of the weenie tables among `entries` (is_weenie_table), in
// index order, each with whether it repeats an earlier entry (see
// repeated_entries). `selects` narrows them (a namespace chosen); a VRA
// entry without a valid namespace label is left out (no lookup reaches it).
struct WeenieTablePosition {
  std::size_t index = 0;  // into the listed entries
  bool repeated = false;
};
std::vector<WeenieTablePosition> weenie_table_positions(
    const EntryList& list, const std::function<bool(const ArchiveEntry&)>& selects = {});

// Reads the table at an index position, by that entry (no lookup of its id
// again). A Table file that does not begin with its own id is a table of
// another kind: none, without a failure. A file that cannot be read, or that
// begins with its id and cannot be decoded, is a failure.
std::expected<std::optional<WeenieTable>, WeenieTableFailure> read_weenie_table_entry(
    const Archive& archive, const ArchiveEntry& entry);

// A table's weenies in ascending key order, moved out of the table: the
// order in which every front end gives them.
std::vector<std::pair<std::uint32_t, Weenie>> weenies_by_key(WeenieTable&& table);

}  // namespace vandrel::dat
