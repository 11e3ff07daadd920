/*
 * Declares the subcommands that work on whole archives on a CLI11 app. Each builder binds its
 * arguments to fields of the shared Storage and returns the subcommand together with a closure
 * that turns that storage into the matching Commands value once parsing is done. The builders
 * combine shared helpers (add_path, add_threads, add_progress, add_namespace, add_output) with
 * their own options. In the closures, threads_of and namespace_of give nullopt unless the option
 * was given on that subcommand. Several subcommands bind the same fields (path, output, inputs,
 * namespace_label), so only the closure of the subcommand that was actually parsed gives
 * meaningful values. The Storage must outlive every returned closure, since each one captures it
 * by reference.
 */
#include "cli/archive_builders.hpp"

#include <vector>

#include "support/text.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/db/world_object_lines.hpp"

namespace vandrel::tools {

// The default named in the --namespace help text is not applied here: without the option,
// namespace_of yields nullopt and VraPack receives no label.
Subcommand build_vra_pack(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("vra-pack", "Pack a directory into an VRA archive");
  sub->add_option("INPUT", s.input, "Input directory containing files named [ID].[TYPE] (hex)")
      ->required()
      ->type_name("");
  sub->add_option("OUTPUT", s.output, "Output VRA file")->required()->type_name("");
  sub->add_flag("-c,--compress", s.compress, "Enable compression");
  sub->add_option("--namespace", s.namespace_label,
                  "Namespace of the packed entries (default: eor/cell when the output's name "
                  "contains \"cell\", eor/portal otherwise)")
      ->type_name("LABEL")
      ->check(kUtf8);
  add_threads(sub, s);
  add_progress(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return VraPack{Path(s.input), Path(s.output), s.compress, threads_of(sub, s),
                           namespace_of(sub, s)};
          }};
}

Subcommand build_convert(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand(
      "convert", "Convert archives, or directories unpack wrote, into one VRA archive");
  sub->add_option("PATH", s.inputs, "Input archives (DAT or VRA) or unpacked directories")
      ->required()
      ->type_name("");
  add_output(sub, s, "Output VRA file")->required();
  sub->add_flag("-c,--compress", s.compress, "Enable compression");
  add_threads(sub, s);
  add_progress(sub, s);
  sub->add_option("--namespace", s.namespace_label,
                  "Namespace label for the entries of a single DAT input whose dataset has none, "
                  "or of a directory of loose files")
      ->type_name("NAMESPACE")
      ->check(kUtf8);
  // The callback runs after this subcommand is parsed. It checks whether --namespace was given at
  // all, so `convert a.dat b.dat --namespace x` throws while `convert a.dat --namespace x` passes.
  // The ValidationError surfaces as a parse error with exit status 2.
  sub->callback([sub, &s] {
    if (sub->count("--namespace") != 0 && s.inputs.size() != 1) {
      throw CLI::ValidationError("--namespace", "allowed only with a single input archive");
    }
  });
  return {sub, [&s](CLI::App* sub) -> Commands {
            // inputs starts empty in the aggregate and is then filled from the bound strings, one
            // Path per input, in command-line order.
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
  // expected(1) with TakeAll makes each --type take one value, and repeated uses accumulate, so
  // `--type 6 --type 0x8` keeps both. allow_extra_args(false) stops the option from swallowing the
  // following positional DIR.
  sub->add_option("--type", s.types, "Keep only files of this type code (decimal, or hexadecimal after 0x; repeatable)")
      ->type_name("CODE")
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(kIdValue);
  sub->add_flag("--native", s.native, "Write textures and sounds as extract does (JPEG, WAV)");
  sub->add_flag("-k,--keep", s.keep, "Leave files already in the directory alone");
  add_threads(sub, s);
  add_progress(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            Unpack cmd{Path(s.path), Path(s.dir),      namespace_of(sub, s), {}, s.native,
                       threads_of(sub, s), s.keep};
            // Every code already passed kIdValue during parsing, so parse_id_auto yields a value
            // here. For example, "0x10" and "16" both give 16.
            for (const auto& v : s.types) cmd.types.push_back(*parse_id_auto(v));
            return cmd;
          }};
}

Subcommand build_verify(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("verify", "Read and check every part of an archive");
  add_path(sub, s);
  add_namespace(sub, s);
  add_threads(sub, s);
  add_progress(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Verify{Path(s.path), namespace_of(sub, s), threads_of(sub, s)};
          }};
}

Subcommand build_diff(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("diff", "Compare two archives entry by entry");
  sub->add_option("A", s.path, "First archive (DAT or VRA)")->required()->type_name("");
  sub->add_option("B", s.other_path, "Second archive (DAT or VRA)")->required()->type_name("");
  // The option pointer is kept so that --jsonl and --namespace can declare needs(records). Giving
  // either of them without --records is a parse error.
  auto* records = sub->add_flag(
      "--records", s.records,
      "Compare the decoded records: weenies, spells, spell sets and landblocks field by field, "
      "every other entry as without it");
  add_json(sub, s, "--jsonl", "With --records, print one JSON object per change, one per line")
      ->needs(records);
  add_namespace(sub, s)->needs(records);
  add_threads(sub, s);
  add_progress(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Diff{Path(s.path), Path(s.other_path), threads_of(sub, s), s.records, s.json,
                        namespace_of(sub, s)};
          }};
}

Subcommand build_map(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand("map", "Render every landblock's terrain into one PNG image");
  add_path(sub, s);
  add_output(sub, s, "Output PNG file")->required();
  add_namespace(sub, s);
  sub->add_flag("--objects", s.objects,
                "Draw a dot for every static object and building of each landblock");
  // default_str only sets the text shown in help; the actual default of 1 comes from Storage's
  // initializer. Range rejects values such as 0 or 9 at parse time.
  sub->add_option("--scale", s.scale, "Pixels per height-grid cell (1 to 8)")
      ->type_name("N")
      ->default_str("1")
      ->check(CLI::Range(1, 8));
  add_threads(sub, s);
  add_progress(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Map{Path(s.path), Path(s.output), namespace_of(sub, s), s.objects, s.scale,
                       threads_of(sub, s)};
          }};
}

// The shared positional for db and dump. It is required, so at least one archive string lands in
// s.inputs.
static CLI::Option* add_world_inputs(CLI::App* sub, Storage& s) {
  return sub->add_option("PATH", s.inputs, "Input archives (DAT or VRA)")
      ->required()
      ->type_name("");
}
// Converts each bound string to a Path, keeping the command-line order.
static std::vector<Path> inputs_of(const Storage& s) {
  return std::vector<Path>(s.inputs.begin(), s.inputs.end());
}

Subcommand build_db(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand(
      "db", "Write every decoded record of the archives into one SQLite database");
  add_world_inputs(sub, s);
  add_output(sub, s, "Output database file")->required();
  add_namespace(sub, s);
  sub->add_flag("--append", s.append,
                "Add the archives to the database at the output (made when missing)");
  add_threads(sub, s);
  add_progress(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Db{inputs_of(s), Path(s.output), namespace_of(sub, s), threads_of(sub, s),
                      s.append};
          }};
}

Subcommand build_dump(CLI::App& app, Storage& s) {
  auto* sub = app.add_subcommand(
      "dump", "Print the rows of one table of the world database as JSON lines");
  add_world_inputs(sub, s);
  // The allowed names are collected when the subcommand is declared: world_tables' names first,
  // then world_object_names. IsMember rejects any --table value outside that combined list.
  std::vector<std::string> names;
  for (const auto& table : dat::world_tables()) names.emplace_back(table.name);
  for (auto& name : db::world_object_names()) names.push_back(std::move(name));
  sub->add_option("--table", s.table, "The table, view or search table")
      ->required()
      ->type_name("NAME")
      ->check(CLI::IsMember(names));
  add_namespace(sub, s);
  add_threads(sub, s);
  add_progress(sub, s);
  return {sub, [&s](CLI::App* sub) -> Commands {
            return Dump{inputs_of(s), s.table, namespace_of(sub, s), threads_of(sub, s)};
          }};
}

}  // namespace vandrel::tools
