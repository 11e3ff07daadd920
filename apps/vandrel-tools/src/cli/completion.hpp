#pragma once
// The bash completion script, written from the parser's own command table so
// that every subcommand and option the parser knows is completed.

#include <string>

namespace CLI {
class App;
}

namespace vandrel::tools {

// Completes subcommands, their options, option values that come from a value
// set (one word, or a comma-separated list), archive paths (*.dat, *.vra and
// directories) where a DAT or VRA file is expected, directories and plain
// files where those are. `program` names the command completed.
std::string bash_completion(CLI::App& app, const std::string& program);

}  // namespace vandrel::tools
