// Writes the files generated from dravik's command table into a directory:
// the completions of bash (dravik.bash), zsh (_dravik) and fish
// (dravik.fish), the subcommands' man pages (man/dravik-<command>.1) and
// the SEE ALSO section help2man adds to dravik(1) (see-also.h2m). Run by
// the build.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli.hpp"
#include "cli/completion.hpp"
#include "cli/man_page.hpp"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "make_cli_files: could not write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_cli_files DIR VERSION\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string program = "dravik";
  std::error_code error;
  std::filesystem::create_directories(dir / "man", error);
  vandrel::tools::CommandLine line;
  CLI::App& app = line.app();
  bool ok = write(dir / (program + ".bash"), vandrel::tools::bash_completion(app, program)) &&
            write(dir / ("_" + program), vandrel::tools::zsh_completion(app, program)) &&
            write(dir / (program + ".fish"), vandrel::tools::fish_completion(app, program)) &&
            write(dir / "see-also.h2m", vandrel::tools::main_page_see_also(app, program));
  for (const auto& page : vandrel::tools::command_man_pages(app, program, argv[2])) {
    ok = ok && write(dir / "man" / (page.name + ".1"), page.text);
  }
  return ok ? 0 : 1;
}
