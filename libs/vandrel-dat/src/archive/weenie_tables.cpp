/*
 * Finds, reads and orders the weenie tables of an archive. One path lists table references (a DAT
 * by file id with no namespace, any other archive by namespace and id), and read_weenie_table and
 * find_weenie_class fetch and decode them, dropping the tables that fail. The other path picks
 * table positions from an entry list with weenie_table_positions. It reads each with
 * read_weenie_table_entry, which tells a failure apart from a Table file of another kind, and
 * hands the weenies over in key order through weenies_by_key. WeenieTableFailure turns a failed or
 * repeated table into its notice text.
 */
#include "vandrel/dat/archive/weenie_tables.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/records/spell_table.hpp"

namespace vandrel::dat {

// A DAT is matched on the top byte of each file id (0x12345678 >> 24 is 0x12). Any other archive
// is matched on the entry's type code, and an entry is dropped when its label index is out of
// range or its label does not make a ResourceNamespace.
DatResult<std::vector<WeenieTableRef>> weenie_table_files(const Archive& archive) {
  std::vector<WeenieTableRef> tables;
  if (const auto* db = archive.dat()) {
    for (const auto& entry : db->files()) {
      if (entry.id >> 24 == kWeenieTablePrefix) tables.push_back({std::nullopt, entry.id});
    }
    return tables;
  }
  VDR_TRY(const auto list, list_entries(archive));
  for (const auto& entry : list.entries) {
    if (entry.type_code != kWeenieTablePrefix) continue;
    if (entry.namespace_index >= list.labels.size()) continue;
    auto ns = ResourceNamespace::make(list.label(entry));
    if (!ns) continue;
    tables.push_back({*ns, entry.id});
  }
  return tables;
}

// Null when the file cannot be fetched from the reference's namespace or does not unpack; the
// error itself is dropped.
std::optional<WeenieTable> read_weenie_table(const Archive& archive, const WeenieTableRef& ref) {
  auto bytes = archive.get_file_in_namespace(ref.choice(), ref.id);
  if (!bytes) return std::nullopt;
  auto table = WeenieTable::unpack(*bytes);
  if (!table) return std::nullopt;
  return std::move(*table);
}

// Every reference is read and searched in order, and each table is decoded anew on every call.
// Unreadable tables are passed over, and the search ends early once `found` returns false. The
// weenie is moved out of a table that is thrown away right after.
void find_weenie_class(const Archive& archive, std::span<const WeenieTableRef> tables,
                       std::uint32_t wcid,
                       const std::function<bool(const WeenieTableRef&, Weenie&&)>& found) {
  for (const WeenieTableRef& ref : tables) {
    auto table = read_weenie_table(archive, ref);
    if (!table) continue;
    const auto hit = table->weenies.find(wcid);
    if (hit == table->weenies.end()) continue;
    if (!found(ref, std::move(hit->second))) return;
  }
}

// Selects by type code only; read_weenie_table_entry still turns away a Table file whose first
// word is not its own id.
bool is_weenie_table(const ArchiveEntry& entry) {
  return entry.type_code == static_cast<std::uint32_t>(DatFileType::Table) &&
         entry.id != kSpellTableId;
}

std::string WeenieTableFailure::text() const {
  switch (stage) {
    case Stage::Fetch:
      return fmt::format("0x{:08X} WeenieTable fetch failed: {}", id, one_line_text(error));
    case Stage::Unpack:
      return fmt::format("0x{:08X} WeenieTable unpack failed: {}", id, one_line_text(error));
    // Repeated carries no error, so it leaves the switch for the repeated-entry message below.
    case Stage::Repeated:
      break;
  }
  return fmt::format("0x{:08X} WeenieTable {}", id, DatError::repeated_entry().message());
}

std::vector<WeenieTablePosition> weenie_table_positions(
    const EntryList& list, const std::function<bool(const ArchiveEntry&)>& selects) {
  // Computed over the whole list so that repeated[i] lines up with entry i.
  const std::vector<bool> repeated = repeated_entries(list.entries);
  std::vector<WeenieTablePosition> out;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const ArchiveEntry& entry = list.entries[i];
    if (!is_weenie_table(entry) || entry.namespace_index == ArchiveEntry::kInvalidNamespace) {
      continue;
    }
    // An empty `selects` keeps every weenie table with a valid namespace.
    if (selects && !selects(entry)) continue;
    out.push_back({i, repeated[i]});
  }
  return out;
}

// Three outcomes: a failure naming its stage, an empty optional for a Table file that is not a
// weenie table, or the decoded table.
std::expected<std::optional<WeenieTable>, WeenieTableFailure> read_weenie_table_entry(
    const Archive& archive, const ArchiveEntry& entry) {
  using Stage = WeenieTableFailure::Stage;
  auto bytes = read_entry_content(archive, entry);
  if (!bytes) return std::unexpected(WeenieTableFailure{entry.id, Stage::Fetch, bytes.error()});
  // A weenie table begins with its own file id; other tables share the type.
  if (bytes->size() < 4 || decode_u32(bytes->data()) != entry.id) return std::nullopt;
  auto table = WeenieTable::unpack(*bytes);
  if (!table) return std::unexpected(WeenieTableFailure{entry.id, Stage::Unpack, table.error()});
  return std::optional<WeenieTable>(std::move(*table));
}

// Moves every weenie out, leaving the table moved-from, and sorts the pairs by ascending key so
// the order does not rest on the map's iteration order.
std::vector<std::pair<std::uint32_t, Weenie>> weenies_by_key(WeenieTable&& table) {
  std::vector<std::pair<std::uint32_t, Weenie>> out(std::make_move_iterator(table.weenies.begin()),
                                                    std::make_move_iterator(table.weenies.end()));
  std::ranges::sort(out, {}, [](const auto& pair) { return pair.first; });
  return out;
}

}  // namespace vandrel::dat
