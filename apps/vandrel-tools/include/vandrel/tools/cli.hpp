#pragma once
// The parsed command line: one value of Commands, one alternative per subcommand.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vandrel/tools/spell_export.hpp"

namespace CLI {
class App;
}

namespace vandrel::tools {

using Path = std::filesystem::path;

struct Meta {
  Path path;
};
struct List {
  Path path;
};
struct Info {
  Path path;
  std::string id;
  std::optional<std::string> namespace_label;
};
struct Export {
  Path path;
  std::string id;
  std::optional<std::string> namespace_label;
  std::optional<Path> output;
};
struct SpellExport {
  Path path;
  std::optional<std::string> namespace_label;
  std::vector<SpellExportSchool> schools;
  std::vector<std::uint32_t> categories;
  std::vector<SpellExportField> fields;
  SpellExportPreset preset = SpellExportPreset::Base;
  std::optional<Path> output;
};
struct Extract {
  Path path;
  std::string id;
  std::optional<std::string> namespace_label;
  std::optional<Path> output;
};
struct Weenie {
  Path path;
  std::string id;
  std::optional<std::string> namespace_label;
};
struct WeenieFind {
  Path path;
  std::string wcid;
};
struct Landblock {
  Path path;
  std::string id;
  std::optional<std::string> namespace_label;
  bool objects_jsonl = false;
};
struct LandblockObjectsBatch {
  Path path;
  std::optional<std::string> namespace_label;
};
struct Map {
  Path path;
  Path output;
  std::optional<std::string> namespace_label;
  bool objects = false;
  int scale = 1;
};
struct VraPack {
  Path input;
  Path output;
  bool compress = false;
};

using Commands = std::variant<Meta, List, Info, Export, SpellExport, Extract, Weenie, WeenieFind,
                              Landblock, LandblockObjectsBatch, VraPack, Map>;

struct Cli {
  Commands command;
};

// Either the parsed command line, or the exit status of a run that the parser
// already ended (help, version, usage error), having printed its text.
using ParseOutcome = std::variant<Cli, int>;

ParseOutcome parse_command_line(int argc, const char* const* argv);

// The command table parse_command_line uses (subcommands, options, value
// sets), for programs that describe the command line, such as the shell
// completion generator.
std::unique_ptr<CLI::App> make_command_app();

}  // namespace vandrel::tools
