#pragma once
// The subcommands that work on whole archives: packing, converting,
// unpacking, verifying, comparing, the map and the world database.

#include <CLI/CLI.hpp>

#include "cli/arguments.hpp"

namespace vandrel::tools {

Subcommand build_vra_pack(CLI::App& app, Storage& s);
Subcommand build_convert(CLI::App& app, Storage& s);
Subcommand build_unpack(CLI::App& app, Storage& s);
Subcommand build_verify(CLI::App& app, Storage& s);
Subcommand build_diff(CLI::App& app, Storage& s);
Subcommand build_map(CLI::App& app, Storage& s);
Subcommand build_db(CLI::App& app, Storage& s);
Subcommand build_dump(CLI::App& app, Storage& s);

}  // namespace vandrel::tools
