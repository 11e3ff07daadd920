#pragma once
// Every record document and naming rule the view shows, each behind one
// call: the rest of the view never renders a record itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/dat/compress/pieces.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::mount {

// Whether an entry is a weenie table: by its file type, so that a cell
// archive's 0x0E-prefixed landblock ids are none.
bool is_weenie_table(const dat::ArchiveEntry& entry);

// The weenies of a weenie table's content (a table, or a record of one weenie).
using WeenieSet = std::unordered_map<std::uint32_t, dat::Weenie>;
dat::DatResult<WeenieSet> decode_weenies(std::span<const std::byte> content);

// records/weenies/{K}/{wcid}.json: `weenie --json`'s document, one line.
dat::DatResult<std::string> weenie_document(const dat::Weenie& weenie, std::uint32_t file_id);
// records/spells.json: `spell-export`'s document.
dat::DatResult<std::string> spells_document(std::span<const std::byte> content);
// records/landblocks/{LLLL}.json: terrain, heights and objects, one line.
dat::DatResult<std::string> landblock_document(const dat::Archive& archive,
                                               const dat::LandblockSet& set,
                                               const dat::ArchiveEntry& terrain_entry);

// native/: the extension of an entry's native file, chosen by its content,
// and the file itself, as `extract` writes them.
const char* native_extension(const dat::ArchiveEntry& entry, std::span<const std::byte> content);
dat::Bytes native_file(const dat::ArchiveEntry& entry, std::span<const std::byte> content);

// records/{table}.jsonl: the rows `dump --table {table}` gives, as JSON
// lines through `sink` in pieces; `skip` hears the damaged records left out.
dat::DatResult<void> table_lines(const dat::Archive& archive,
                                 const std::optional<std::string>& namespace_label,
                                 dat::WorldTable table, const dat::PieceSink& sink,
                                 const std::function<void(std::string_view)>& skip);

}  // namespace vandrel::mount
