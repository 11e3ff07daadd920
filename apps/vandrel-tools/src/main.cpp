// dravik: parse the command line, run one handler, report and exit.

#include <new>
#include <span>
#include <string_view>

#include "cli/cli.hpp"
#include "cli/completion.hpp"
#include "commands/commands.hpp"
#include "io/file_io.hpp"
#include "io/output_file.hpp"
#include "io/progress_line.hpp"
#include "io/temporary_files.hpp"
#include "io/standard_output.hpp"

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

vandrel::tools::CommandResult run(const vandrel::tools::Cli& cli) {
  using namespace vandrel::tools;
  return std::visit(
      Overloaded{
          [](const Meta& a) { return run_meta(a); },
          [](const List& a) { return run_list(a); },
          [](const Info& a) { return run_info(a); },
          [](const Export& a) { return run_export(a); },
          [](const SpellExport& a) { return run_spell_export(a); },
          [](const Extract& a) { return run_extract(a); },
          [](const Weenie& a) { return run_weenie(a); },
          [](const WeenieFind& a) { return run_weenie_find(a); },
          [](const Landblock& a) { return run_landblock(a); },
          [](const LandblockObjectsBatch& a) { return run_landblock_objects_batch(a); },
          [](const VraPack& a) { return run_vra_pack(a); },
          [](const Unpack& a) { return run_unpack(a); },
          [](const Verify& a) { return run_verify(a); },
          [](const Diff& a) { return run_diff(a); },
          [](const Convert& a) { return run_convert(a); },
          [](const Map& a) { return run_map(a); },
          [](const Db& a) { return run_db(a); },
          [](const Dump& a) { return run_dump(a); },
          [](const Mount& a) { return run_mount(a); },
          [](const Umount& a) { return run_umount(a); },
          [](const Serve& a) { return run_serve(a); },
      },
      cli.command);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vandrel::tools;
  // No file the run opens may land on a closed standard descriptor.
  make_standard_descriptors_valid();
  prepare_output_signals();

  // The completions' helper: silent, and status 0, whatever it meets.
  if (argc >= 2 && std::string_view(argv[1]) == kCompleteNamespaces) {
    try {
      print_namespace_labels(std::span<const char* const>(argv + 2, argv + argc));
    } catch (const std::bad_alloc&) {
      // Offers nothing more.
    }
    return 0;
  }

  CommandResult result;
  try {
    ParseOutcome outcome = parse_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&outcome)) return *status;
    const Cli& cli = std::get<Cli>(outcome);
    ProgressLine::set_shown(cli.progress);
    result = run(cli);
  } catch (const std::bad_alloc&) {
    // Caught here, not left to end the process: on the way out every
    // command's files are closed and its temporary files removed.
    result = std::unexpected(Report("out of memory"));
  }

  StandardOutput& out = StandardOutput::get();
  out.flush();
  if (result && out.error()) {
    result = std::unexpected(Report(*out.error()).context("could not write standard output"));
  }
  if (!result) {
    write_error(result.error().render());
    return 1;
  }
  return 0;
}
