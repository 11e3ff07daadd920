#pragma once
// The man pages of the subcommands, dravik-<command>(1), written in roff
// from the parser's command table like the shell completions.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vandrel::tools {

struct ManPage {
  std::string name;  // "dravik-unpack"
  std::string text;  // the roff source
};

// One page per subcommand: NAME, SYNOPSIS, DESCRIPTION, OPTIONS (every
// positional argument and option, with its value name, value set and
// default), EXIT STATUS, ENVIRONMENT and SEE ALSO. `version` goes into the
// page's footer.
std::vector<ManPage> command_man_pages(CLI::App& app, const std::string& program,
                                       const std::string& version);

// The [SEE ALSO] section help2man adds to the program's own page: the page
// of every subcommand.
std::string main_page_see_also(CLI::App& app, const std::string& program);

}  // namespace vandrel::tools
