// dravik: parse the command line, run one handler, report and exit.

#include <cstdio>

#include "vandrel/tools/cli.hpp"
#include "vandrel/tools/commands.hpp"

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

int main(int argc, char** argv) {
  using namespace vandrel::tools;
  // Report lines reach standard output as each line ends.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  ParseOutcome outcome = parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&outcome)) return *status;

  const Cli& cli = std::get<Cli>(outcome);
  CommandResult result = std::visit(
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
          [](const Map& a) { return run_map(a); },
      },
      cli.command);

  std::fflush(stdout);
  if (!result) {
    std::string text = result.error().render();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  return 0;
}
