// weenie and weenie-find: one weenie template, or every weenie table searched
// for a class id.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/records/weenie.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/json_output.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/dat/archive/archive.hpp"

namespace vandrel::tools {
namespace {

// One file to search: its namespace (VRA archives only) and id.
struct TableRef {
  std::optional<dat::ResourceNamespace> ns;
  std::uint32_t id;
};

// Weenie tables are the files whose id has the top byte 0x0E.
constexpr std::uint32_t kTablePrefix = 0x0E;

std::vector<TableRef> table_files(const dat::Archive& provider) {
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

dat::DatResult<dat::Weenie> fetch_weenie(const dat::Archive& provider, const dat::NamespaceChoice& label,
                                         std::uint32_t id) {
  VDR_TRY(const auto bytes, provider.get_file_in_namespace(label, id));
  return dat::Weenie::unpack(bytes);
}

// One property map as a JSON object keyed by the decimal key numbers, in
// ascending key order (the maps' own order).
template <class Map, class WriteValue>
void write_property_map(JsonWriter& w, const char* name, const Map& map, WriteValue write_value) {
  w.key(name);
  w.begin_object();
  for (const auto& [key, value] : map) {
    char text[10];
    const auto end = fmt::format_to(text, "{}", key.repr());
    w.key(std::string_view(text, static_cast<std::size_t>(end - text)));
    write_value(value);
  }
  w.end_object();
}

CommandResult print_weenie_json(const dat::Weenie& weenie, std::uint32_t file_id) {
  JsonWriter w = script_json_writer();
  w.begin_object();
  w.key("file_id");
  write_json_id(w, file_id);
  w.key("wcid");
  write_json_id(w, weenie.wcid);
  w.key("weenie_type");
  w.unsigned_integer(weenie.weenie_type);
  w.key("name");
  if (auto name = weenie.name()) {
    w.string(*name);
  } else {
    w.null();
  }
  w.key("icon_id");
  if (auto icon = weenie.icon_id()) {
    write_json_id(w, *icon);
  } else {
    w.null();
  }
  const auto& p = weenie.properties;
  const auto integer = [&w](std::int64_t v) { w.integer(v); };
  const auto id = [&w](std::uint32_t v) { write_json_id(w, v); };
  w.key("properties");
  w.begin_object();
  write_property_map(w, "int", p.ints, integer);
  write_property_map(w, "int64", p.int64s, integer);
  write_property_map(w, "bool", p.bools, [&w](bool v) { w.boolean(v); });
  write_property_map(w, "float", p.floats, [&w](double v) { w.number(v); });
  write_property_map(w, "string", p.strings, [&w](const std::string& v) { w.string(v); });
  write_property_map(w, "data_id", p.data_ids, id);
  write_property_map(w, "instance_id", p.instance_ids, id);
  w.end_object();
  w.end_object();
  return print_json_line(w);
}

}  // namespace

CommandResult run_weenie(const Weenie& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& provider = opened->provider;
  const std::uint32_t id = opened->id;

  const auto weenie = fetch_weenie(provider, dat::NamespaceChoice(args.namespace_label), id);
  if (args.json) {
    // Scripts get the cause as an error rather than a line of the report.
    if (!weenie) {
      return std::unexpected(Report(weenie.error())
                                 .context(fmt::format(
                                     "Could not decode a Weenie record from ID {:08X}.", id)));
    }
    return print_weenie_json(*weenie, id);
  }
  // Whatever goes wrong with this one file, the text form reports it and succeeds.
  if (!weenie) {
    print_out("Could not decode a Weenie record from ID {:08X}.\n", id);
    return {};
  }
  const auto& p = weenie->properties;
  print_out("File ID:         {:08X}\n", id);
  print_out("Weenie Class ID: {:08X}\n", weenie->wcid);
  print_out("Weenie Type:     {}\n", weenie->weenie_type);
  if (auto name = weenie->name()) print_out("Name:            {}\n", *name);
  if (auto icon = weenie->icon_id()) print_out("Icon ID:         {:08X}\n", *icon);
  print_out("Properties (Int):    {}\n", p.ints.size());
  print_out("Properties (Float):  {}\n", p.floats.size());
  print_out("Properties (String): {}\n", p.strings.size());
  print_out("Properties (DID):    {}\n", p.data_ids.size());
  return {};
}

CommandResult run_weenie_find(const WeenieFind& args) {
  auto opened = open_with_id(args.path, args.wcid);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& provider = opened->provider;
  const std::uint32_t wcid = opened->id;

  const auto tables = table_files(provider);
  print_out("Scanning {} table files (0x0E prefix) for WCID {}...\n", tables.size(), wcid);
  std::size_t hits = 0;
  for (const auto& ref : tables) {
    // A table that cannot be read or decoded is skipped without a word; each
    // decoded table is released before the next one is read.
    auto bytes = provider.get_file_in_namespace(ref.ns ? dat::NamespaceChoice(*ref.ns) : dat::NamespaceChoice(), ref.id);
    if (!bytes) continue;
    auto table = dat::WeenieTable::unpack(*bytes);
    if (!table) continue;
    const auto found = table->weenies.find(wcid);
    if (found == table->weenies.end()) continue;
    const dat::Weenie& weenie = found->second;
    if (ref.ns) {
      print_out("Hit in table {}:{:08X}\n", ref.ns->as_str(), ref.id);
    } else {
      print_out("Hit in table {:08X}\n", ref.id);
    }
    print_out("  Entry WCID: {:08X}\n", weenie.wcid);
    print_out("  WeenieType: {}\n", weenie.weenie_type);
    if (auto name = weenie.name()) print_out("  Name: {}\n", *name);
    ++hits;
  }
  if (hits == 0) {
    print_out("No WCID {} entries found in scan-able table files (0x0E range).\n", wcid);
  }
  return {};
}

}  // namespace vandrel::tools
