#pragma once
// The subcommand handlers. Each returns success or the Report that main
// renders as the error report (exit status 1).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "support/report.hpp"

namespace vandrel::tools {

using CommandResult = std::expected<void, Report>;

CommandResult run_meta(const Meta& args);
CommandResult run_list(const List& args);
CommandResult run_info(const Info& args);
CommandResult run_export(const Export& args);
CommandResult run_extract(const Extract& args);
CommandResult run_vra_pack(const VraPack& args);
CommandResult run_unpack(const Unpack& args);
CommandResult run_verify(const Verify& args);
CommandResult run_diff(const Diff& args);
CommandResult run_convert(const Convert& args);
CommandResult run_spell_export(const SpellExport& args);
CommandResult run_weenie(const Weenie& args);
CommandResult run_weenie_find(const WeenieFind& args);
CommandResult run_landblock(const Landblock& args);
CommandResult run_landblock_objects_batch(const LandblockObjectsBatch& args);
CommandResult run_map(const Map& args);
CommandResult run_db(const Db& args);
CommandResult run_dump(const Dump& args);
CommandResult run_mount(const Mount& args);
CommandResult run_umount(const Umount& args);
CommandResult run_serve(const Serve& args);

// The shell completions' helper (`dravik --complete-namespaces PATH...`, kept
// out of the parser's table): the namespace labels of the archives, each
// once, one a line; a path that names no readable archive adds nothing.
void print_namespace_labels(std::span<const char* const> paths);

// Turns an id argument into a file id; a failure reports the parse message alone.
std::expected<std::uint32_t, Report> parse_id_argument(const std::string& text);

// Opens the archive, then parses the id argument: an archive that cannot be
// opened is reported even when the id is also bad.
struct OpenedWithId {
  dat::Archive archive;
  std::uint32_t id;
};
std::expected<OpenedWithId, Report> open_with_id(const Path& path, const std::string& id_text);

}  // namespace vandrel::tools
