#include "vandrel/dat/archive/weenie_tables.hpp"

#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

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

std::optional<WeenieTable> read_weenie_table(const Archive& archive, const WeenieTableRef& ref) {
  auto bytes = archive.get_file_in_namespace(ref.choice(), ref.id);
  if (!bytes) return std::nullopt;
  auto table = WeenieTable::unpack(*bytes);
  if (!table) return std::nullopt;
  return std::move(*table);
}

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

}  // namespace vandrel::dat
