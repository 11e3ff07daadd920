// weenie and weenie-find: one weenie template, or every weenie table searched
// for a class id.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/records/weenie.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/provider.hpp"

namespace vandrel::tools {
namespace {

// One file to search: its namespace (VRA archives only) and id.
struct TableRef {
  std::optional<dat::ResourceNamespace> ns;
  std::uint32_t id;
};

// Weenie tables are the files whose id has the top byte 0x0E.
constexpr std::uint32_t kTablePrefix = 0x0E;

std::vector<TableRef> table_files(const Provider& provider) {
  std::vector<TableRef> tables;
  if (const auto* db = provider.dat()) {
    for (const auto& entry : db->files()) {
      if (entry.id >> 24 == kTablePrefix) tables.push_back({std::nullopt, entry.id});
    }
  } else if (const auto* vra = provider.vra()) {
    // Packed archives name the type of each entry: tables have type 0x0E.
    // Entries that cannot be read or carry an invalid namespace are left out.
    for (std::uint32_t i = 0; i < vra->header().entry_count; ++i) {
      auto entry = vra->read_entry_at(i);
      if (!entry || entry->type_id != kTablePrefix) continue;
      auto ns = entry->namespace_id();
      if (!ns) continue;
      tables.push_back({*ns, entry->file_id});
    }
  }
  return tables;
}

dat::DatResult<dat::Weenie> fetch_weenie(const Provider& provider, const NamespaceArg& label,
                                         std::uint32_t id) {
  VDR_TRY(const auto bytes, provider.get_file_in_namespace(label, id));
  return dat::Weenie::unpack(bytes);
}

}  // namespace

CommandResult run_weenie(const Weenie& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Provider& provider = opened->provider;
  const std::uint32_t id = opened->id;

  // Whatever goes wrong with this one file, the command reports it and succeeds.
  const auto weenie = fetch_weenie(provider, NamespaceArg(args.namespace_label), id);
  if (!weenie) {
    fmt::print("Could not decode a Weenie record from ID {:08X}.\n", id);
    return {};
  }
  const auto& p = weenie->properties;
  fmt::print("File ID:         {:08X}\n", id);
  fmt::print("Weenie Class ID: {:08X}\n", weenie->wcid);
  fmt::print("Weenie Type:     {}\n", weenie->weenie_type);
  if (auto name = weenie->name()) fmt::print("Name:            {}\n", *name);
  if (auto icon = weenie->icon_id()) fmt::print("Icon ID:         {:08X}\n", *icon);
  fmt::print("Properties (Int):    {}\n", p.ints.size());
  fmt::print("Properties (Float):  {}\n", p.floats.size());
  fmt::print("Properties (String): {}\n", p.strings.size());
  fmt::print("Properties (DID):    {}\n", p.data_ids.size());
  return {};
}

CommandResult run_weenie_find(const WeenieFind& args) {
  auto opened = open_with_id(args.path, args.wcid);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Provider& provider = opened->provider;
  const std::uint32_t wcid = opened->id;

  const auto tables = table_files(provider);
  fmt::print("Scanning {} table files (0x0E prefix) for WCID {}...\n", tables.size(), wcid);
  std::size_t hits = 0;
  for (const auto& ref : tables) {
    // A table that cannot be read or decoded is skipped without a word; each
    // decoded table is released before the next one is read.
    auto bytes = provider.get_file_in_namespace(ref.ns ? NamespaceArg(*ref.ns) : NamespaceArg(), ref.id);
    if (!bytes) continue;
    auto table = dat::WeenieTable::unpack(*bytes);
    if (!table) continue;
    const auto found = table->weenies.find(wcid);
    if (found == table->weenies.end()) continue;
    const dat::Weenie& weenie = found->second;
    if (ref.ns) {
      fmt::print("Hit in table {}:{:08X}\n", ref.ns->as_str(), ref.id);
    } else {
      fmt::print("Hit in table {:08X}\n", ref.id);
    }
    fmt::print("  Entry WCID: {:08X}\n", weenie.wcid);
    fmt::print("  WeenieType: {}\n", weenie.weenie_type);
    if (auto name = weenie.name()) fmt::print("  Name: {}\n", *name);
    ++hits;
  }
  if (hits == 0) {
    fmt::print("No WCID {} entries found in scan-able table files (0x0E range).\n", wcid);
  }
  return {};
}

}  // namespace vandrel::tools
