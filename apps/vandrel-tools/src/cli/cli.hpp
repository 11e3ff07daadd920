#pragma once
// The parsed command line: one value of Commands, one alternative per subcommand.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vandrel/dat/records/spell_export.hpp"

namespace CLI {
class App;
}

namespace vandrel::tools {

using Path = std::filesystem::path;

struct Meta {
  Path path;
  bool json = false;
};
struct List {
  Path path;
  bool jsonl = false;
};
struct Info {
  Path path;
  std::string id;
  std::optional<std::string> namespace_label;
  bool json = false;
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
  std::vector<dat::SpellExportSchool> schools;
  std::vector<std::uint32_t> categories;
  std::vector<dat::SpellExportField> fields;
  dat::SpellExportPreset preset = dat::SpellExportPreset::Base;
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
  bool json = false;
  std::optional<std::string> wcid;  // set: looked up in the weenie tables, `id` empty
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
  std::optional<unsigned> threads;  // none: the online CPUs
};
// db and dump: the world rows of the archives, as a database or as JSON lines.
struct Db {
  std::vector<Path> inputs;
  Path output;
  std::optional<std::string> namespace_label;
  std::optional<unsigned> threads;  // none: the online CPUs
  bool append = false;              // add to the database at the output
};
struct Dump {
  std::vector<Path> inputs;
  std::string table;
  std::optional<std::string> namespace_label;
  std::optional<unsigned> threads;  // none: the online CPUs
};
struct Map {
  Path path;
  Path output;
  std::optional<std::string> namespace_label;
  bool objects = false;
  int scale = 1;
  std::optional<unsigned> threads;  // none: the online CPUs
};
struct Mount {
  Path path;
  Path mountpoint;
  std::optional<std::string> namespace_label;
  bool foreground = false;
  unsigned cache_mb = 256;
  std::string options;  // -o, comma-separated
};
struct Umount {
  Path mountpoint;
};
struct Serve {
  std::vector<Path> inputs;
  std::string bind = "127.0.0.1";
  unsigned port = 8080;  // 0: a free port
  std::optional<std::string> namespace_label;
  unsigned cache_mb = 256;
};
struct VraPack {
  Path input;
  Path output;
  bool compress = false;
  std::optional<unsigned> threads;  // none: the online CPUs
  // The entries' namespace; none: chosen by the output's name.
  std::optional<std::string> namespace_label = std::nullopt;
};
struct Convert {
  std::vector<Path> inputs;
  Path output;
  bool compress = false;
  std::optional<unsigned> threads;  // none: the online CPUs
  std::optional<std::string> namespace_label;
};
struct Unpack {
  Path path;
  Path dir;
  std::optional<std::string> namespace_label;
  std::vector<std::uint32_t> types;  // empty: every type
  bool native = false;
  std::optional<unsigned> threads;  // none: the online CPUs
  bool keep = false;  // files already there are left alone
};
struct Verify {
  Path path;
  std::optional<std::string> namespace_label;
  std::optional<unsigned> threads;  // none: the online CPUs
};
struct Diff {
  Path a;
  Path b;
  std::optional<unsigned> threads;  // none: the online CPUs
  // --records: the decoded records compared (one JSON object per change
  // with --jsonl), in one namespace of a VRA with --namespace.
  bool records = false;
  bool jsonl = false;
  std::optional<std::string> namespace_label;
};

// The number of threads a --threads value asks for: the online CPUs when
// it is absent.
unsigned thread_count(std::optional<unsigned> requested);

using Commands = std::variant<Meta, List, Info, Export, SpellExport, Extract, Weenie, WeenieFind,
                              Landblock, LandblockObjectsBatch, VraPack, Unpack, Verify, Diff,
                              Convert, Map, Db, Dump, Mount, Umount, Serve>;

struct Cli {
  Commands command;
  // --progress (true) or --no-progress (false); none: when standard error is
  // a terminal.
  std::optional<bool> progress;
};

// Either the parsed command line, or the exit status of a run that the parser
// already ended (help, version, usage error), having printed its text.
using ParseOutcome = std::variant<Cli, int>;

// The command definition: every subcommand with its arguments, help texts and
// value sets, declared on one CLI::App (for parsing, help and completion).
class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& app() { return *app_; }
  // The command of the subcommand the App parsed; none before a successful parse.
  std::optional<Cli> parsed() const;

 private:
  struct State;
  std::unique_ptr<CLI::App> app_;
  std::unique_ptr<State> state_;
};

ParseOutcome parse_command_line(int argc, const char* const* argv);

}  // namespace vandrel::tools
