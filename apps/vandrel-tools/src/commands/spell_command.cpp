// spell-export: the spell table of an archive as a JSON document, printed or
// written to a file.

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "vandrel/dat/records/spell_table.hpp"
#include "commands/commands.hpp"
#include "io/file_io.hpp"
#include "io/output_file.hpp"
#include "io/standard_output.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "support/try.hpp"

namespace vandrel::tools {

CommandResult run_spell_export(const SpellExport& args) {
  auto archive = dat::Archive::open(args.path);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto bytes = archive->get_file_in_namespace(dat::NamespaceChoice(args.namespace_label),
                                                  dat::kSpellTableId);
  if (!bytes) return std::unexpected(Report(bytes.error()));
  auto table = dat::SpellTable::unpack(*bytes);
  // The decoder's error is the whole report, without a wrapping message.
  if (!table) return std::unexpected(Report(table.error().text()));

  dat::SpellExportRequest request{args.schools, args.categories, args.fields, args.preset};
  const dat::SpellExportFile file = dat::export_spell_table(*table, request);
  auto json = file.to_json();
  if (!json) {
    return std::unexpected(Report(std::move(json.error())).context("could not serialize spell export"));
  }
  json->push_back('\n');

  if (!args.output || names_standard_output(*args.output)) {
    // A failed write is reported by main once the output is flushed.
    StandardOutput::get().write(*json);
    return {};
  }
  const std::filesystem::path& output = *args.output;
  const std::filesystem::path parent = parent_directory(output);
  if (auto made = create_dir_all(parent); !made) {
    return std::unexpected(
        Report(made.error()).context(fmt::format("could not create {}", parent.string())));
  }
  // Overwriting the archive is refused in so many words, not as a failed write.
  REPORT_TRY_VOID(refuse_archive_being_read(output, &archive->path()));
  REPORT_TRY_VOID_CONTEXT(write_output_file(output, std::as_bytes(std::span(*json))),
                          fmt::format("could not write {}", output.string()));
  print_out("wrote {} spells with {} fields to {}\n", file.spells.size(), file.fields.size(),
             output.string());
  return {};
}

}  // namespace vandrel::tools
