// Writes dravik's bash completion script, generated from the parser's command
// table, to the file named by its argument. Run by the build.

#include <cstdio>
#include <fstream>

#include <CLI/CLI.hpp>

#include "cli/cli.hpp"
#include "cli/completion.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_completion OUT\n");
    return 2;
  }
  vandrel::tools::CommandLine line;
  CLI::App* app = &line.app();
  std::ofstream out(argv[1], std::ios::binary);
  out << vandrel::tools::bash_completion(*app, "dravik");
  out.close();
  return out ? 0 : 1;
}
