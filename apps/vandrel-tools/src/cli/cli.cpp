// The command definition: subcommands, arguments, help texts and value sets.

#include "cli/cli.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "vandrel/common/ordered_pipeline.hpp"
#include "support/text.hpp"
#include "vandrel/tools/version.hpp"
#include "cli/arguments.hpp"
#include "cli/archive_builders.hpp"

namespace vandrel::tools {

// A requested 0 is raised to 1, so it cannot be confused with the 0 that is passed when no count
// was requested. That 0 leaves the choice to resolve_threads.
unsigned thread_count(std::optional<unsigned> requested) {
  return common::resolve_threads(requested ? std::max(1u, *requested) : 0);
}

namespace {

// Each builder declares one subcommand with its arguments bound to the shared
// storage, and returns how to turn that storage into the parsed command.
using Builder = Subcommand (*)(CLI::App& app, Storage& s);

// This closure ignores its App pointer because Meta has no optional field whose presence must be
// checked through count.
Subcommand build_meta(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("meta", "List meta info about the VRA/DAT file itself");
  add_path(sub, s);
  add_json(sub, s, "--json", "Print the meta information as one JSON object");
  return {sub, [&s](CLI::App*) -> Commands { return Meta{Path(s.path), s.json}; }};
}

Subcommand build_list(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("list", "List all files in the DAT");
  add_path(sub, s);
  add_json(sub, s, "--jsonl", "Print one JSON object per file, one per line");
  return {sub, [&s](CLI::App*) -> Commands { return List{Path(s.path), s.json}; }};
}

Subcommand build_info(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("info", "Get info about a specific file ID");
  add_path(sub, s);
  add_id(sub, s);
  add_namespace(sub, s);
  add_json(sub, s, "--json", "Print the file's info as one JSON object");
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Info{Path(s.path), s.id, namespace_of(sub, s), s.json};
          }};
}

Subcommand build_export(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("export", "Export a file to disk");
  add_path(sub, s);
  add_id(sub, s);
  add_namespace(sub, s);
  add_output(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Export{Path(s.path), s.id, namespace_of(sub, s), output_of(sub, s)};
          }};
}

Subcommand build_spell_export(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("spell-export", "Export the spell table to JSON");
  add_path(sub, s);
  add_namespace(sub, s);
  add_list(sub, "--schools", s.schools, "SCHOOLS", "Spell schools to include in the export",
           one_of(dat::kSpellSchoolNames));
  add_list(sub, "--categories", s.categories, "CATEGORIES",
           "Spell category IDs to include in the export", kDecimalU32);
  add_list(sub, "--fields", s.fields, "FIELDS", "Spell fields to include in the export",
           one_of(dat::kSpellFieldNames));
  sub->add_option("--preset", s.preset, "Field preset to use when no explicit fields are provided")
      ->type_name("PRESET")
      ->default_str("base")
      ->check(one_of(dat::kSpellPresetNames));
  add_output(sub, s, "Output JSON file; prints to stdout when omitted");
  return {sub, [&s](CLI::App* sub) -> Commands {
            // schools, categories and fields start empty and are filled below from the validated
            // strings; preset is set after them.
            SpellExport cmd{Path(s.path), namespace_of(sub, s), {}, {}, {}, {}, output_of(sub, s)};
            // one_of accepted each name during parsing. index_of returns the name's position in
            // the names array, and that position is cast directly into the enum value.
            for (const auto& v : s.schools) {
              cmd.schools.push_back(
                  static_cast<dat::SpellExportSchool>(index_of(dat::kSpellSchoolNames, v)));
            }
            // Each category passed kDecimalU32, so parse_u32 with base 10 yields a value to
            // dereference.
            for (const auto& v : s.categories) cmd.categories.push_back(*parse_u32(v, 10));
            for (const auto& v : s.fields) {
              cmd.fields.push_back(static_cast<dat::SpellExportField>(index_of(dat::kSpellFieldNames, v)));
            }
            // When --preset is absent, Storage's initial "base" is looked up like any given value.
            cmd.preset = static_cast<dat::SpellExportPreset>(index_of(dat::kSpellPresetNames, s.preset));
            return cmd;
          }};
}

Subcommand build_extract(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("extract", "Extract a file to its native format if possible");
  add_path(sub, s);
  add_id(sub, s);
  add_namespace(sub, s);
  add_output(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Extract{Path(s.path), s.id, namespace_of(sub, s), output_of(sub, s)};
          }};
}

Subcommand build_weenie(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("weenie", "Inspect a Weenie template");
  add_path(sub, s);
  // ID is not marked required because --wcid may replace it; the callback below enforces that
  // exactly one of the two is given.
  sub->add_option("ID", s.id)->type_name("")->check(kUtf8);
  add_namespace(sub, s);
  add_json(sub, s, "--json",
           "Print the Weenie as one JSON object, with the values of all its properties");
  sub->add_option("--wcid", s.wcid,
                  "Instead of ID: the weenie with this class id from the weenie tables "
                  "(the first table that holds it)")
      ->type_name("WCID")
      ->check(kUtf8);
  // Runs after the subcommand is parsed. `weenie f.dat 0x1 --wcid 5` fails with the
  // ValidationError, while `weenie f.dat` with neither fails as if ID were required.
  sub->callback([sub] {
    const bool id = sub->count("ID") != 0;
    const bool wcid = sub->count("--wcid") != 0;
    if (id && wcid) throw CLI::ValidationError("--wcid", "takes the place of ID: give one of them");
    if (!id && !wcid) throw CLI::RequiredError("ID");
  });
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Weenie{Path(s.path), s.id, namespace_of(sub, s), s.json,
                          optional_text(sub, "--wcid", s.wcid)};
          }};
}

Subcommand build_weenie_find(CLI::App& app, Storage& s) {
  auto* sub =
      app.add_subcommand("weenie-find", "Scan table records for a WCID-based Weenie entry");
  add_path(sub, s);
  sub->add_option("WCID", s.wcid)->required()->type_name("")->check(kUtf8);
  return {sub, [&s](CLI::App*) -> Commands { return WeenieFind{Path(s.path), s.wcid}; }};
}

Subcommand build_landblock(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("landblock", "Inspect a Landblock");
  add_path(sub, s);
  add_id(sub, s);
  add_namespace(sub, s);
  sub->add_flag(
      "--objects-jsonl", s.objects_jsonl,
      "Emit every LandblockInfo static object (loose `objects` + `buildings`, matching "
      "Tazmir.Console `list-objects`/`GetStaticObjects`) as JSONL "
      "(id,x,y,z,qw,qx,qy,qz,scale) for offline parity; suppresses the human-readable summary");
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Landblock{Path(s.path), s.id, namespace_of(sub, s), s.objects_jsonl};
          }};
}

Subcommand build_landblock_objects_batch(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand(
      "landblock-objects-batch",
      "Batch form of `landblock --objects-jsonl`: read landblock ids from stdin (one per line, "
      "hex `0x..` or decimal; base ids without the low word are auto-fixed to ..FFFF), open the "
      "DAT ONCE, and stream every LandblockInfo static object for each as JSONL. Each line "
      "carries a leading `\"lb\"` (\"0xLLLL\") so the consumer can group; otherwise "
      "byte-for-byte the same per-object fields as the single-LB path. Amortizes the ~seconds "
      "DAT load across all landblocks (full-world statics parity in minutes, not hours)");
  add_path(sub, s);
  add_namespace(sub, s);
  add_threads(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return LandblockObjectsBatch{Path(s.path), namespace_of(sub, s), threads_of(sub, s)};
          }};
}

Subcommand build_mount(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("mount", "Show an archive as a read-only directory (FUSE)");
  add_path(sub, s);
  sub->add_option("MOUNTPOINT", s.dir, "Existing directory to mount on")->required()->type_name("");
  add_namespace(sub, s);
  sub->add_flag("-f,--foreground", s.foreground,
                "Stay in the foreground until interrupted or unmounted");
  // Accepts 1 to 1<<20 MiB (1048576). As with --scale, default_str is only help text and the 256
  // comes from Storage.
  sub->add_option("--cache-mb", s.cache_mb, "Memory kept for generated files, in MiB")
      ->type_name("MIB")
      ->default_str("256")
      ->check(CLI::Range(1u, 1u << 20));
  // Each -o adds one entry to mount_options. allow_extra_args(false) stops the option from
  // swallowing the MOUNTPOINT positional.
  sub->add_option("-o", s.mount_options,
                  "Mount options, comma-separated (allow_other, uid=N, gid=N, umask=OCTAL, ...)")
      ->type_name("OPTIONS")
      ->allow_extra_args(false);
  return {sub, [&s](CLI::App* sub) -> Commands {
            std::string options;
            // The entries are joined with commas and no leading comma: `-o allow_other -o
            // uid=1000` gives "allow_other,uid=1000".
            for (const auto& text : s.mount_options) options += (options.empty() ? "" : ",") + text;
            return Mount{Path(s.path), Path(s.dir), namespace_of(sub, s), s.foreground,
                         s.cache_mb, options};
          }};
}

Subcommand build_umount(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("umount", "Unmount an archive mounted with mount");
  sub->add_option("MOUNTPOINT", s.dir, "The directory it is mounted on")->required()->type_name("");
  return {sub, [&s](CLI::App*) -> Commands { return Umount{Path(s.dir)}; }};
}

Subcommand build_serve(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("serve", "Serve the archives as a read-only web explorer");
  sub->add_option("PATH", s.inputs, "Input archives (DAT or VRA)")->required()->type_name("");
  sub->add_option("--bind", s.bind, "The address to listen on (0.0.0.0: every network interface)")
      ->type_name("ADDR")
      ->default_str("127.0.0.1")
      ->check(kUtf8);
  // 0 is in range and, per the help text, asks for any free port; 65536 and above are rejected at
  // parse time.
  sub->add_option("--port", s.port, "The port to listen on (0: any free port)")
      ->type_name("N")
      ->default_str("8080")
      ->check(CLI::Range(0u, 65535u));
  add_namespace(sub, s);
  sub->add_option("--cache-mb", s.cache_mb, "Memory kept for documents, records and map tiles, in MiB")
      ->type_name("MIB")
      ->default_str("256")
      ->check(CLI::Range(1u, 1u << 20));
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Serve{std::vector<Path>(s.inputs.begin(), s.inputs.end()), s.bind, s.port,
                         namespace_of(sub, s), s.cache_mb};
          }};
}

// In the order the subcommands are declared and listed in help.
constexpr Builder kBuilders[] = {
    build_meta,
    build_list,
    build_info,
    build_export,
    build_spell_export,
    build_extract,
    build_weenie,
    build_weenie_find,
    build_landblock,
    build_landblock_objects_batch,
    build_vra_pack,
    build_unpack,
    build_verify,
    build_diff,
    build_convert,
    build_map,
    build_db,
    build_dump,
    build_mount,
    build_umount,
    build_serve,
};

}  // namespace

// Keeps the storage and the subcommand list together on the heap. The closures in subcommands
// capture &storage, so the storage's address must stay fixed for as long as they can be called.
struct CommandLine::State {
  Storage storage;
  std::vector<Subcommand> subcommands;
};

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>("", "vandrel-tools")), state_(std::make_unique<State>()) {
  app_->set_version_flag("-V,--version", std::string(kVersionText));
  app_->set_help_flag("-h,--help", "Print help");
  // A positive count makes CLI11 require exactly one subcommand, which is what lets
  // parse_command_line dereference parsed() after a successful parse.
  app_->require_subcommand(1);
  // Builders run in kBuilders order, which sets the order of subcommands in help. All of them bind
  // into the same storage.
  for (Builder build : kBuilders) state_->subcommands.push_back(build(*app_, state_->storage));
}

CommandLine::~CommandLine() = default;

// Finds the subcommand CLI11 marked as parsed and runs its closure.
std::optional<Cli> CommandLine::parsed() const {
  for (const auto& sub : state_->subcommands) {
    if (!sub.app->parsed()) continue;
    // progress starts as nullopt and is set only when --progress or --no-progress appeared, so the
    // caller can fall back to its own default.
    Cli cli{sub.make(sub.app), std::nullopt};
    // get_option_no_throw yields null for subcommands declared without add_progress, such as meta,
    // and then progress stays nullopt.
    const CLI::Option* progress = sub.app->get_option_no_throw("--progress");
    if (progress && progress->count() > 0) cli.progress = state_->storage.progress;
    return cli;
  }
  return std::nullopt;
}

namespace {

// The edit distance between two names (insertions, deletions, substitutions).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Keeps one row of the Levenshtein table. row[j] holds the distance between the current prefix
  // of a and the first j letters of b, and diagonal saves the old row[j-1] before it is
  // overwritten. For example, "lst" against "list" gives 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string command_names(const CLI::App& app) {
  std::string names;
  for (const auto* sub : app.get_subcommands({})) {
    names += "  " + sub->get_name() + "\n";
  }
  return names;
}

// "unknown command 'lst'; did you mean 'list'?", when a command is near
// enough to be meant (at most a third of the name's letters wrong), and the
// list of commands otherwise.
std::string unknown_command(const CLI::App& app, std::string_view name) {
  std::string best;
  // The strict comparison below accepts distances up to max(1, len/3). For "lst" the limit is
  // max(1,1)+1 = 2, so distance 1 matches "list". On ties, the first subcommand in declaration
  // order wins.
  std::size_t best_distance = std::max<std::size_t>(1, name.size() / 3) + 1;
  for (const auto* sub : app.get_subcommands({})) {
    const std::size_t d = edit_distance(name, sub->get_name());
    if (d < best_distance) {
      best_distance = d;
      best = sub->get_name();
    }
  }
  // best stays empty when no subcommand was close enough, and the full command list is printed
  // instead.
  if (!best.empty()) {
    return fmt::format("unknown command '{}'; did you mean '{}'?\n", name, best);
  }
  return fmt::format("unknown command '{}'; the commands are:\n{}", name, command_names(app));
}

}  // namespace

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  CommandLine command_line;
  CLI::App& app = command_line.app();
  // With no arguments at all, the help goes to standard error and the exit status is 2.
  if (argc <= 1) {
    std::cerr << app.help();
    return 2;
  }
  // "help" and "help SUBCOMMAND" print the help text like the help switch.
  if (std::string_view(argv[1]) == "help" && argc <= 3) {
    if (argc == 2) {
      std::cout << app.help();
      return 0;
    }
    // Matches only exact subcommand names; a near miss gets the suggestion below.
    for (const auto* sub : app.get_subcommands({})) {
      if (sub->get_name() == argv[2]) {
        std::cout << sub->help();
        return 0;
      }
    }
    std::cerr << unknown_command(app, argv[2]);
    return 2;
  }
  // A first word that names no command and is not an option.
  if (const std::string_view first = argv[1]; !first.empty() && first[0] != '-') {
    bool known = false;
    for (const auto* sub : app.get_subcommands({})) known = known || sub->get_name() == first;
    if (!known && first != "help") {
      std::cerr << unknown_command(app, first);
      return 2;
    }
  }
  try {
    // Parsing also runs the subcommand callbacks, so their ValidationError and RequiredError land
    // in the ParseError handler below.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // For help and version requests, app.exit prints the requested text and its return value
    // becomes the result.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the error message. The result is 2 whatever code exit returns.
    app.exit(e);
    return 2;
  }
  // require_subcommand(1) guarantees one parsed subcommand here.
  return *command_line.parsed();
}

}  // namespace vandrel::tools
