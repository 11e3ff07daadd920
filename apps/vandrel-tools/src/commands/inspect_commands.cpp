// meta, list and info: reports on an archive that change nothing.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/provider.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

void print_dat_meta(const dat::DatDatabase& db) {
  const auto& h = db.header();
  fmt::print("Magic:       0x{:08X}\n", h.magic);
  fmt::print("Block Size:  {}\n", h.block_size);
  fmt::print("Dataset:     {}\n", h.dataset);
  auto label = dat::dataset_label(dat::dataset_kind(h));
  fmt::print("Namespace:   {}\n", label ? *label : "<unknown retail dataset>");
}

void print_vra_header(const dat::VraReader& reader) {
  const auto& h = reader.header();
  fmt::print("Version:     {}\n", h.version);
  fmt::print("Index Offs:  0x{:08X}\n", h.index_offset);
  fmt::print("Meta Size:   {}\n", h.metadata_size);
}

// Reads the entry at an index position with its validated namespace.
dat::DatResult<std::pair<dat::VraEntry, dat::ResourceNamespace>> entry_with_namespace(
    const dat::VraReader& reader, std::uint32_t index) {
  auto entry = reader.read_entry_at(index);
  if (!entry) return std::unexpected(std::move(entry).error());
  auto ns = entry->namespace_id();
  if (!ns) return std::unexpected(std::move(ns).error());
  return std::pair{*entry, *ns};
}

CommandResult print_vra_namespaces(const dat::VraReader& reader) {
  // One counter per distinct label, in ascending byte order of the label.
  std::map<std::string, std::uint64_t> counts;
  for (std::uint32_t i = 0; i < reader.header().entry_count; ++i) {
    auto entry = entry_with_namespace(reader, i);
    if (!entry) return std::unexpected(Report(entry.error()));
    ++counts[std::string(entry->second.as_str())];
  }
  fmt::print("Namespaces:  {}\n", counts.size());
  for (const auto& [label, count] : counts) fmt::print("  {} -> {} entries\n", label, count);
  return {};
}

}  // namespace

std::string format_type_label(std::uint32_t type_id) {
  const auto type = type_id == 0 ? std::nullopt : dat::file_type_from_code(type_id);
  if (!type) return fmt::format("Unknown (0x{:08X})", type_id);
  return fmt::format("{} (0x{:08X})", dat::label(*type), type_id);
}

CommandResult run_meta(const Meta& args) {
  auto provider = Provider::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  const auto* db = provider->dat();
  const auto* vra = provider->vra();
  const std::size_t count = db ? db->files().size() : vra->header().entry_count;
  const auto kind = provider->kind_text();
  fmt::print("Loaded {} provider with {} files.\n", kind, count);
  fmt::print("--- Meta Information ---\n");
  fmt::print("Provider:    {}\n", kind);
  fmt::print("File Count:  {}\n", count);
  if (db) {
    print_dat_meta(*db);
    return {};
  }
  print_vra_header(*vra);
  return print_vra_namespaces(*vra);
}

CommandResult run_list(const List& args) {
  auto provider = Provider::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  if (const auto* vra = provider->vra()) {
    // The archive's own index order.
    for (std::uint32_t i = 0; i < vra->header().entry_count; ++i) {
      auto item = entry_with_namespace(*vra, i);
      if (!item) return std::unexpected(Report(item.error()));
      const auto& [entry, ns] = *item;
      fmt::print("{}:{:08X} - {:<28} - Size: {:<10} - Offset: {:08X} - Flags: {:02X}\n",
                 ns.as_str(), entry.file_id, format_type_label(entry.type_id), entry.size,
                 entry.offset, entry.flags);
    }
    return {};
  }
  const auto* db = provider->dat();
  const auto kind = dat::dataset_kind(db->header());
  // The directory map iterates in ascending id order.
  for (const auto& entry : db->files()) {
    fmt::print("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", entry.id,
               dat::label(entry.file_type_in_dat(kind)), entry.size, entry.offset,
               entry.bit_flags);
  }
  return {};
}

CommandResult run_info(const Info& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Provider& provider = opened->provider;
  const std::uint32_t id = opened->id;
  if (provider.vra()) {
    auto found = provider.get_vra_entry(NamespaceArg(args.namespace_label), id);
    if (!found) return std::unexpected(Report(found.error()));
    const auto& entry = **found;
    auto ns = entry.namespace_id();
    if (!ns) return std::unexpected(Report(ns.error()));
    fmt::print("Namespace: {}\n", ns->as_str());
    fmt::print("File ID:   {:08X}\n", entry.file_id);
    fmt::print("Type:      {}\n", format_type_label(entry.type_id));
    fmt::print("Size:      {}\n", entry.size);
    fmt::print("Offset:    {:08X}\n", entry.offset);
    fmt::print("Flags:     {:02X}\n", entry.flags);
    fmt::print("Pruned:    {}\n", entry.pruned());
    fmt::print("Compressed:{}\n", entry.compressed());
    return {};
  }
  const auto* db = provider.dat();
  const dat::DatFileEntry* entry = db->files().find(id);
  if (!entry) {
    fmt::print("File ID {:08X} not found.\n", id);
    return {};
  }
  fmt::print("File ID: {:08X}\n", id);
  fmt::print("Type:    {}\n", dat::label(entry->file_type_in_dat(dat::dataset_kind(db->header()))));
  fmt::print("Size:    {}\n", entry->size);
  fmt::print("Offset:  {:08X}\n", entry->offset);
  fmt::print("Flags:   {:08X}\n", entry->bit_flags);
  return {};
}

}  // namespace vandrel::tools
