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

}  // namespace vandrel::dat
