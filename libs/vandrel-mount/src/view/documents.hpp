#pragma once
// Every record document and naming rule the view shows, each behind one
// call: the rest of the view never renders a record itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/dat/compress/pieces.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::mount {

// The weenies of a weenie table entry (dat::is_weenie_table), in ascending
// key order, read as every record front end reads them; none for a Table
// file of another kind.
using WeenieSet = std::vector<std::pair<std::uint32_t, dat::Weenie>>;
dat::DatResult<std::optional<WeenieSet>> read_weenies(const dat::Archive& archive,
                                                      const dat::ArchiveEntry& entry);
// The weenie of class `wcid` in a set, or null.
const dat::Weenie* find_weenie(const WeenieSet& set, std::uint32_t wcid);

// records/weenies/{K}/{wcid}.json: the weenie's record document, one line.
std::string weenie_document(const dat::Weenie& weenie, std::uint32_t file_id);
// records/spells.json: `spell-export`'s document.
dat::DatResult<std::string> spells_document(std::span<const std::byte> content);
// records/landblocks/{LLLL}.json: the landblock's record document with its
// static objects, one line.
dat::DatResult<std::string> landblock_document(const dat::Archive& archive,
                                               const dat::LandblockSet& set,
                                               const dat::ArchiveEntry& terrain_entry);

// native/: the extension of an entry's native file, chosen from the first
// bytes of its content alone, and the file itself, as `extract` writes them.
dat::DatResult<const char*> native_extension(const dat::Archive& archive,
                                             const dat::ArchiveEntry& entry);
dat::Bytes native_file(const dat::ArchiveEntry& entry, std::span<const std::byte> content);

// A warning about a file of the view: the archive's file name, the view's
// path of the file and the error in one plain line.
std::string warning_line(const dat::Archive& archive, std::string_view path,
                         const dat::DatError& error);

// records/{table}.jsonl: the rows `dump --table {table}` gives, as JSON
// lines through `sink` in pieces; `skip` hears the damaged records left out.
dat::DatResult<void> table_lines(const dat::Archive& archive,
                                 const std::optional<std::string>& namespace_label,
                                 dat::WorldTable table, const dat::PieceSink& sink,
                                 const std::function<void(std::string_view)>& skip);

}  // namespace vandrel::mount
