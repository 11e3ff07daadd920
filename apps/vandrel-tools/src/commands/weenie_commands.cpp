// weenie and weenie-find: one weenie template, or every weenie table searched
// for a class id.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "vandrel/dat/records/weenie.hpp"
#include "commands/commands.hpp"
#include "io/json_output.hpp"
#include "io/standard_output.hpp"
#include "vandrel/dat/archive/archive.hpp"

namespace vandrel::tools {
namespace {

dat::DatResult<dat::Weenie> fetch_weenie(const dat::Archive& archive, const dat::NamespaceChoice& label,
                                         std::uint32_t id) {
  VDR_TRY(const auto bytes, archive.get_file_in_namespace(label, id));
  return dat::Weenie::unpack(bytes);
}

CommandResult print_weenie_json(const dat::Weenie& weenie, std::uint32_t file_id) {
  common::JsonWriter w = dat::compact_json_writer();
  dat::write_weenie_json(w, weenie, file_id);
  return print_json_line(w);
}

void print_weenie_text(const dat::Weenie& weenie, std::uint32_t file_id) {
  const auto& p = weenie.properties;
  print_out("File ID:         {:08X}\n", file_id);
  print_out("Weenie Class ID: {:08X}\n", weenie.wcid);
  print_out("Weenie Type:     {}\n", weenie.weenie_type);
  if (auto name = weenie.name()) print_out("Name:            {}\n", *name);
  if (auto icon = weenie.icon_id()) print_out("Icon ID:         {:08X}\n", *icon);
  print_out("Properties (Int):    {}\n", p.ints.size());
  print_out("Properties (Float):  {}\n", p.floats.size());
  print_out("Properties (String): {}\n", p.strings.size());
  print_out("Properties (DID):    {}\n", p.data_ids.size());
}

// weenie --wcid: the weenie under that key in the first weenie table (in
// the order weenie-find scans them) that holds it; the file id shown is the
// table's. A table that cannot be read or decoded is passed over, as
// weenie-find passes over it.
CommandResult run_weenie_by_class(const Weenie& args) {
  auto opened = open_with_id(args.path, *args.wcid);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& archive = opened->archive;
  const std::uint32_t wcid = opened->id;
  auto tables = dat::weenie_table_files(archive);
  if (!tables) return std::unexpected(Report(tables.error()));
  std::optional<dat::ResourceNamespace> wanted;
  if (args.namespace_label && archive.vra()) {
    const dat::NamespaceChoice choice(args.namespace_label);
    if (!choice.parsed()) return std::unexpected(Report(choice.parsed().error()));
    wanted = *choice.parsed();
  }
  if (wanted) {
    std::erase_if(*tables, [&](const dat::WeenieTableRef& ref) { return ref.ns != wanted; });
  }
  std::optional<CommandResult> shown;
  dat::find_weenie_class(archive, *tables, wcid,
                         [&](const dat::WeenieTableRef& ref, dat::Weenie&& weenie) {
                           if (args.json) {
                             shown = print_weenie_json(weenie, ref.id);
                           } else {
                             print_weenie_text(weenie, ref.id);
                             shown = CommandResult{};
                           }
                           return false;  // the first table that holds it
                         });
  if (shown) return std::move(*shown);
  return std::unexpected(
      Report(fmt::format("No weenie with WCID {:08X} in the weenie tables", wcid)));
}

}  // namespace

CommandResult run_weenie(const Weenie& args) {
  if (args.wcid) return run_weenie_by_class(args);
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& archive = opened->archive;
  const std::uint32_t id = opened->id;

  const auto weenie = fetch_weenie(archive, dat::NamespaceChoice(args.namespace_label), id);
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
  print_weenie_text(*weenie, id);
  return {};
}

CommandResult run_weenie_find(const WeenieFind& args) {
  auto opened = open_with_id(args.path, args.wcid);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& archive = opened->archive;
  const std::uint32_t wcid = opened->id;

  auto tables = dat::weenie_table_files(archive);
  if (!tables) return std::unexpected(Report(tables.error()));
  print_out("Scanning {} table files (0x0E prefix) for WCID {}...\n", tables->size(), wcid);
  std::size_t hits = 0;
  // A table that cannot be read or decoded is skipped without a word.
  dat::find_weenie_class(archive, *tables, wcid, [&](const dat::WeenieTableRef& ref,
                                                      dat::Weenie&& weenie) {
    if (ref.ns) {
      print_out("Hit in table {}:{:08X}\n", ref.ns->as_str(), ref.id);
    } else {
      print_out("Hit in table {:08X}\n", ref.id);
    }
    print_out("  Entry WCID: {:08X}\n", weenie.wcid);
    print_out("  WeenieType: {}\n", weenie.weenie_type);
    if (auto name = weenie.name()) print_out("  Name: {}\n", *name);
    ++hits;
    return true;
  });
  if (hits == 0) {
    print_out("No WCID {} entries found in scan-able table files (0x0E range).\n", wcid);
  }
  return {};
}

}  // namespace vandrel::tools
