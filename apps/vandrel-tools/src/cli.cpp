// The command definition: subcommands, arguments, help texts and value sets.

#include "vandrel/tools/cli.hpp"

#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "vandrel/tools/text.hpp"
#include "vandrel/tools/version.hpp"

namespace vandrel::tools {
namespace {

constexpr const char* kPathHelp = "Path to the DAT or VRA file";
constexpr const char* kNamespaceHelp = "Namespace label for multi-namespace VRA archives";

// Text arguments must be UTF-8; paths take any bytes.
const CLI::Validator kUtf8(
    [](std::string& value) -> std::string {
      // An empty string tells CLI11 the value passed; any other text is the error message it
      // prints.
      return is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8 in argument");
    },
    "", "UTF-8");

// Builds a validator that accepts exactly the words in names. For kSpellPresetNames its
// description is "{base,minimal}", and a value "x" is rejected with "invalid value 'x' [possible
// values: base, minimal]".
template <std::size_t N>
CLI::Validator one_of(const std::array<std::string_view, N>& names) {
  std::string description = "{";
  for (std::size_t i = 0; i < N; ++i) description += (i ? "," : "") + std::string(names[i]);
  description += "}";
  return CLI::Validator(
      [names](std::string& value) -> std::string {
        for (auto name : names) {
          if (value == name) return {};
        }
        std::string allowed;
        for (std::size_t i = 0; i < N; ++i) allowed += (i ? ", " : "") + std::string(names[i]);
        return "invalid value '" + value + "' [possible values: " + allowed + "]";
      },
      description, "one of");
}

// Accepts only text that parse_u32 reads in base 10. parse_command_line parses each accepted value
// again and uses the result without checking it, so the two parses must stay the same.
const CLI::Validator kDecimalU32(
    [](std::string& value) -> std::string {
      auto parsed = parse_u32(value, 10);
      if (parsed) return {};
      return "invalid value '" + value + "': " + std::string(parse_error_message(parsed.error()));
    },
    "", "u32");

// Returns the position of value in names, or 0 when it is absent. The parser calls it only on
// values that passed one_of, so for example "life" gives 1, which is SpellExportSchool::Life.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == value) return i;
  }
  return 0;
}

// Every subcommand's bound storage; converted into Commands after parsing.
struct Storage {
  // One field serves every subcommand that takes that argument; require_subcommand(1) lets exactly
  // one subcommand parse, so the fields never compete. output holds -o for export, extract,
  // spell-export and map, and also the OUTPUT positional of vra-pack.
  std::string path, id, wcid, namespace_label, output, input;
  std::vector<std::string> schools, categories, fields;
  // This initial value is what takes effect when --preset is absent, so the preset then maps to
  // index 0, Base.
  std::string preset = "base";
  bool objects_jsonl = false, compress = false, objects = false;
  int scale = 1;
};

// PATH takes any bytes, so unlike the ID and namespace arguments it carries no UTF-8 check.
CLI::Option* add_path(CLI::App* sub, Storage& s) {
  return sub->add_option("PATH", s.path, kPathHelp)->required()->type_name("");
}
CLI::Option* add_id(CLI::App* sub, Storage& s) {
  return sub->add_option("ID", s.id)->required()->type_name("")->check(kUtf8);
}
CLI::Option* add_namespace(CLI::App* sub, Storage& s) {
  return sub->add_option("--namespace", s.namespace_label, kNamespaceHelp)
      ->type_name("NAMESPACE")
      ->check(kUtf8);
}
// Optional unless the caller marks it required, as map does.
CLI::Option* add_output(CLI::App* sub, Storage& s, const char* help = "") {
  return sub->add_option("-o,--output", s.output, help)->type_name("OUT");
}
// With ',' as the delimiter and TakeAll, "--schools war,life --schools void" yields three values,
// each checked on its own; expected(1) with no extra args makes each occurrence take exactly one
// token.
CLI::Option* add_list(CLI::App* sub, const char* name, std::vector<std::string>& values,
                      const char* value_name, const char* help, const CLI::Validator& check) {
  return sub->add_option(name, values, help)
      ->type_name(value_name)
      ->delimiter(',')
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(check);
}

// Presence is judged by the option's count rather than by emptiness, so --namespace "" gives an
// empty label rather than none.
std::optional<std::string> optional_text(CLI::App* sub, const char* name, const std::string& v) {
  if (sub->count(name) == 0) return std::nullopt;
  return v;
}

void define_commands(CLI::App& app, Storage& s) {
  app.set_version_flag("-V,--version", std::string(kVersionText));
  app.set_help_flag("-h,--help", "Print help");
  // Exactly one subcommand is required, which is why parse_command_line can take front() of the
  // parsed subcommands.
  app.require_subcommand(1);

  auto* meta = app.add_subcommand("meta", "List meta info about the VRA/DAT file itself");
  add_path(meta, s);

  auto* list = app.add_subcommand("list", "List all files in the DAT");
  add_path(list, s);

  auto* info = app.add_subcommand("info", "Get info about a specific file ID");
  add_path(info, s);
  add_id(info, s);
  add_namespace(info, s);

  auto* exp = app.add_subcommand("export", "Export a file to disk");
  add_path(exp, s);
  add_id(exp, s);
  add_namespace(exp, s);
  add_output(exp, s);

  auto* spells = app.add_subcommand("spell-export", "Export the spell table to JSON");
  add_path(spells, s);
  add_namespace(spells, s);
  add_list(spells, "--schools", s.schools, "SCHOOLS", "Spell schools to include in the export",
           one_of(kSpellSchoolNames));
  add_list(spells, "--categories", s.categories, "CATEGORIES",
           "Spell category IDs to include in the export", kDecimalU32);
  add_list(spells, "--fields", s.fields, "FIELDS", "Spell fields to include in the export",
           one_of(kSpellFieldNames));
  // default_str only sets the default shown in help; the value used when the option is absent
  // comes from Storage.
  spells
      ->add_option("--preset", s.preset, "Field preset to use when no explicit fields are provided")
      ->type_name("PRESET")
      ->default_str("base")
      ->check(one_of(kSpellPresetNames));
  add_output(spells, s, "Output JSON file; prints to stdout when omitted");

  auto* extract =
      app.add_subcommand("extract", "Extract a file to its native format if possible");
  add_path(extract, s);
  add_id(extract, s);
  add_namespace(extract, s);
  add_output(extract, s);

  auto* weenie = app.add_subcommand("weenie", "Inspect a Weenie template");
  add_path(weenie, s);
  add_id(weenie, s);
  add_namespace(weenie, s);

  auto* weenie_find =
      app.add_subcommand("weenie-find", "Scan table records for a WCID-based Weenie entry");
  add_path(weenie_find, s);
  weenie_find->add_option("WCID", s.wcid)->required()->type_name("")->check(kUtf8);

  auto* landblock = app.add_subcommand("landblock", "Inspect a Landblock");
  add_path(landblock, s);
  add_id(landblock, s);
  add_namespace(landblock, s);
  landblock->add_flag(
      "--objects-jsonl", s.objects_jsonl,
      "Emit every LandblockInfo static object (loose `objects` + `buildings`, matching "
      "Tazmir.Console `list-objects`/`GetStaticObjects`) as JSONL "
      "(id,x,y,z,qw,qx,qy,qz,scale) for offline parity; suppresses the human-readable summary");

  auto* batch = app.add_subcommand(
      "landblock-objects-batch",
      "Batch form of `landblock --objects-jsonl`: read landblock ids from stdin (one per line, "
      "hex `0x..` or decimal; base ids without the low word are auto-fixed to ..FFFF), open the "
      "DAT ONCE, and stream every LandblockInfo static object for each as JSONL. Each line "
      "carries a leading `\"lb\"` (\"0xLLLL\") so the consumer can group; otherwise "
      "byte-for-byte the same per-object fields as the single-LB path. Amortizes the ~seconds "
      "DAT load across all landblocks (full-world statics parity in minutes, not hours)");
  add_path(batch, s);
  add_namespace(batch, s);

  auto* pack = app.add_subcommand("vra-pack", "Pack a directory into an VRA archive");
  pack->add_option("INPUT", s.input, "Input directory containing files named [ID].[TYPE] (hex)")
      ->required()
      ->type_name("");
  pack->add_option("OUTPUT", s.output, "Output VRA file")->required()->type_name("");
  pack->add_flag("-c,--compress", s.compress, "Enable compression");

  auto* map = app.add_subcommand("map", "Render every landblock's terrain into one PNG image");
  add_path(map, s);
  // Being required here is what lets map build its Path directly instead of going through the
  // optional output form.
  add_output(map, s, "Output PNG file")->required();
  add_namespace(map, s);
  map->add_flag("--objects", s.objects,
                "Draw a dot for every static object and building of each landblock");
  map->add_option("--scale", s.scale, "Pixels per height-grid cell (1 to 8)")
      ->type_name("N")
      ->default_str("1")
      ->check(CLI::Range(1, 8));
}

// The App together with the storage its options are bound to.
struct CommandApp : CLI::App {
  Storage s;
  // The options bind to s, which is already constructed when the constructor body runs. The
  // bindings point into this object, so it must be kept whole.
  CommandApp() : CLI::App("", "vandrel-tools") { define_commands(*this, s); }
};

}  // namespace

// Although returned as a CLI::App, the object owns its Storage, so the bound options stay valid as
// long as the pointer lives.
std::unique_ptr<CLI::App> make_command_app() { return std::make_unique<CommandApp>(); }

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  CommandApp app;
  const Storage& s = app.s;
  // With no arguments, the help text goes to standard error and the status is 2, like a usage
  // error.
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
    // An empty filter lists every defined subcommand, not just the parsed ones.
    for (const auto* sub : app.get_subcommands({})) {
      if (sub->get_name() == argv[2]) {
        std::cout << sub->help();
        return 0;
      }
    }
    std::cerr << "unrecognized subcommand '" << argv[2] << "'\n";
    return 2;
  }
  // Help and version requests return app.exit's own status. Any other parse error is printed
  // through app.exit but always ends with status 2.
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

  auto ns = [&](CLI::App* sub) { return optional_text(sub, "--namespace", s.namespace_label); };
  auto out = [&](CLI::App* sub) -> std::optional<Path> {
    if (sub->count("--output") == 0) return std::nullopt;
    return Path(s.output);
  };
  const Path path(s.path);
  // After a successful parse this is the single subcommand that was given.
  CLI::App* sub = app.get_subcommands().front();
  const std::string& name = sub->get_name();
  if (name == "meta") return Cli{Meta{path}};
  if (name == "list") return Cli{List{path}};
  if (name == "info") return Cli{Info{path, s.id, ns(sub)}};
  if (name == "export") return Cli{Export{path, s.id, ns(sub), out(sub)}};
  if (name == "spell-export") {
    // Schools, categories, fields and preset start empty or default and are filled in below from
    // Storage.
    SpellExport cmd{path, ns(sub), {}, {}, {}, {}, out(sub)};
    for (const auto& v : s.schools) {
      cmd.schools.push_back(static_cast<SpellExportSchool>(index_of(kSpellSchoolNames, v)));
    }
    // Every value here already passed kDecimalU32, so this second parse is expected to succeed.
    for (const auto& v : s.categories) cmd.categories.push_back(*parse_u32(v, 10));
    for (const auto& v : s.fields) {
      cmd.fields.push_back(static_cast<SpellExportField>(index_of(kSpellFieldNames, v)));
    }
    cmd.preset = static_cast<SpellExportPreset>(index_of(kSpellPresetNames, s.preset));
    return Cli{std::move(cmd)};
  }
  if (name == "extract") return Cli{Extract{path, s.id, ns(sub), out(sub)}};
  if (name == "weenie") return Cli{Weenie{path, s.id, ns(sub)}};
  if (name == "weenie-find") return Cli{WeenieFind{path, s.wcid}};
  if (name == "landblock") return Cli{Landblock{path, s.id, ns(sub), s.objects_jsonl}};
  if (name == "landblock-objects-batch") return Cli{LandblockObjectsBatch{path, ns(sub)}};
  if (name == "map") return Cli{Map{path, Path(s.output), ns(sub), s.objects, s.scale}};
  // Eleven of the twelve subcommand names are tested above, so the only name that reaches this
  // line is vra-pack.
  return Cli{VraPack{Path(s.input), Path(s.output), s.compress}};
}

}  // namespace vandrel::tools
