#pragma once
// The rows of one record of the world walk (world_rows.cpp), made on a
// worker: a spell table's spells, a weenie table's weenies and properties, a
// terrain record's landblock or a static-object record's objects. A record
// that cannot be read or decoded, or that repeats an earlier entry, gives
// its notice instead.

#include <cstdint>

#include "world_row_buffer.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::dat::detail {

// Where a record's rows come from: its archive and its position in the index.
struct RecordPlace {
  std::int64_t archive_id;
  std::int64_t entry_index;
};

// The rows of one weenie table; weenie_id counts from 0 within the table.
struct WeenieRows {
  RowBuffer rows;
  std::int64_t weenies = 0;
};

RowBuffer spell_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                     bool repeated);
WeenieRows weenie_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                       bool repeated, WorldTableSet wanted);
// Into `rows`, which gathers a batch of records.
void landblock_rows(const Archive& archive, const ArchiveEntry& entry, RecordPlace place,
                    bool repeated, RowBuffer& rows);

}  // namespace vandrel::dat::detail
