// The command definition: subcommands, arguments, help texts and value sets.

#include "cli/cli.hpp"

#include <functional>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "vandrel/common/ordered_pipeline.hpp"
#include "support/text.hpp"
#include "vandrel/tools/version.hpp"
#include "cli/arguments.hpp"

namespace vandrel::tools {

unsigned thread_count(std::optional<unsigned> requested) {
  return requested ? std::max(1u, *requested) : common::online_cpus();
}

namespace {

// Each builder declares one subcommand with its arguments bound to the shared
// storage, and returns how to turn that storage into the parsed command.
using Builder = Subcommand (*)(CLI::App& app, Storage& s);

std::optional<std::string> namespace_of(CLI::App* sub, const Storage& s) {
  return optional_text(sub, "--namespace", s.namespace_label);
}
std::optional<Path> output_of(CLI::App* sub, const Storage& s) {
  if (sub->count("--output") == 0) return std::nullopt;
  return Path(s.output);
}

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
            SpellExport cmd{Path(s.path), namespace_of(sub, s), {}, {}, {}, {}, output_of(sub, s)};
            for (const auto& v : s.schools) {
              cmd.schools.push_back(
                  static_cast<dat::SpellExportSchool>(index_of(dat::kSpellSchoolNames, v)));
            }
            for (const auto& v : s.categories) cmd.categories.push_back(*parse_u32(v, 10));
            for (const auto& v : s.fields) {
              cmd.fields.push_back(static_cast<dat::SpellExportField>(index_of(dat::kSpellFieldNames, v)));
            }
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
  add_id(sub, s);
  add_namespace(sub, s);
  add_json(sub, s, "--json",
           "Print the Weenie as one JSON object, with the values of all its properties");
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Weenie{Path(s.path), s.id, namespace_of(sub, s), s.json};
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

Subcommand build_vra_pack(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("vra-pack", "Pack a directory into an VRA archive");
  sub->add_option("INPUT", s.input, "Input directory containing files named [ID].[TYPE] (hex)")
      ->required()
      ->type_name("");
  sub->add_option("OUTPUT", s.output, "Output VRA file")->required()->type_name("");
  sub->add_flag("-c,--compress", s.compress, "Enable compression");
  add_threads(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return VraPack{Path(s.input), Path(s.output), s.compress, threads_of(sub, s)};
          }};
}

Subcommand build_convert(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("convert", "Convert DAT and VRA archives into one VRA archive");
  sub->add_option("PATH", s.inputs, "Input archives (DAT or VRA)")->required()->type_name("");
  add_output(sub, s, "Output VRA file")->required();
  sub->add_flag("-c,--compress", s.compress, "Enable compression");
  add_threads(sub, s);
  sub->add_option("--namespace", s.namespace_label,
                  "Namespace label for the entries of a single DAT input whose dataset has none")
      ->type_name("NAMESPACE")
      ->check(kUtf8);
  sub->callback([sub, &s] {
    if (sub->count("--namespace") != 0 && s.inputs.size() != 1) {
      throw CLI::ValidationError("--namespace", "allowed only with a single input archive");
    }
  });
  return {sub, [&s](CLI::App* sub) -> Commands {
            Convert cmd{{}, Path(s.output), s.compress, threads_of(sub, s), namespace_of(sub, s)};
            for (const auto& input : s.inputs) cmd.inputs.emplace_back(input);
            return cmd;
          }};
}

Subcommand build_unpack(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("unpack", "Write every file of an archive into a directory");
  add_path(sub, s);
  sub->add_option("DIR", s.dir, "Output directory (created when missing)")
      ->required()
      ->type_name("");
  add_namespace(sub, s);
  sub->add_option("--type", s.types, "Keep only files of this type code (hexadecimal, repeatable)")
      ->type_name("CODE")
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(kHexU32);
  sub->add_flag("--native", s.native, "Write textures and sounds as extract does (JPEG, WAV)");
  add_threads(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            Unpack cmd{Path(s.path), Path(s.dir), namespace_of(sub, s), {}, s.native,
                       threads_of(sub, s)};
            for (const auto& v : s.types) cmd.types.push_back(*parse_u32(v, 16));
            return cmd;
          }};
}

Subcommand build_verify(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("verify", "Read and check every part of an archive");
  add_path(sub, s);
  add_namespace(sub, s);
  add_threads(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Verify{Path(s.path), namespace_of(sub, s), threads_of(sub, s)};
          }};
}

Subcommand build_diff(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("diff", "Compare two archives entry by entry");
  sub->add_option("A", s.path, "First archive (DAT or VRA)")->required()->type_name("");
  sub->add_option("B", s.other_path, "Second archive (DAT or VRA)")->required()->type_name("");
  add_threads(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Diff{Path(s.path), Path(s.other_path), threads_of(sub, s)};
          }};
}

Subcommand build_map(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("map", "Render every landblock's terrain into one PNG image");
  add_path(sub, s);
  add_output(sub, s, "Output PNG file")->required();
  add_namespace(sub, s);
  sub->add_flag("--objects", s.objects,
                "Draw a dot for every static object and building of each landblock");
  sub->add_option("--scale", s.scale, "Pixels per height-grid cell (1 to 8)")
      ->type_name("N")
      ->default_str("1")
      ->check(CLI::Range(1, 8));
  add_threads(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Map{Path(s.path), Path(s.output), namespace_of(sub, s), s.objects, s.scale,
                       threads_of(sub, s)};
          }};
}

Subcommand build_mount(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("mount", "Show an archive as a read-only directory (FUSE)");
  add_path(sub, s);
  sub->add_option("MOUNTPOINT", s.dir, "Existing directory to mount on")->required()->type_name("");
  add_namespace(sub, s);
  sub->add_flag("-f,--foreground", s.foreground,
                "Stay in the foreground until interrupted or unmounted");
  sub->add_option("--cache-mb", s.cache_mb, "Memory kept for generated files, in MiB")
      ->type_name("MIB")
      ->default_str("256")
      ->check(CLI::Range(1u, 1u << 20));
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Mount{Path(s.path), Path(s.dir), namespace_of(sub, s), s.foreground,
                         s.cache_mb};
          }};
}

Subcommand build_umount(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("umount", "Unmount an archive mounted with mount");
  sub->add_option("MOUNTPOINT", s.dir, "The directory it is mounted on")->required()->type_name("");
  return {sub, [&s](CLI::App*) -> Commands { return Umount{Path(s.dir)}; }};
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
    build_mount,
    build_umount,
};

}  // namespace

struct CommandLine::State {
  Storage storage;
  std::vector<Subcommand> subcommands;
};

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>("", "vandrel-tools")), state_(std::make_unique<State>()) {
  app_->set_version_flag("-V,--version", std::string(kVersionText));
  app_->set_help_flag("-h,--help", "Print help");
  app_->require_subcommand(1);
  for (Builder build : kBuilders) state_->subcommands.push_back(build(*app_, state_->storage));
}

CommandLine::~CommandLine() = default;

std::optional<Cli> CommandLine::parsed() const {
  for (const auto& sub : state_->subcommands) {
    if (sub.app->parsed()) return Cli{sub.make(sub.app)};
  }
  return std::nullopt;
}

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  CommandLine command_line;
  CLI::App& app = command_line.app();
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
    for (const auto* sub : app.get_subcommands({})) {
      if (sub->get_name() == argv[2]) {
        std::cout << sub->help();
        return 0;
      }
    }
    std::cerr << "unrecognized subcommand '" << argv[2] << "'\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  // require_subcommand(1) guarantees one parsed subcommand here.
  return *command_line.parsed();
}

}  // namespace vandrel::tools
