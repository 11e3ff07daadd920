#pragma once
// The shell completion scripts (bash, zsh, fish), written from the parser's
// own command table so that every subcommand and option the parser knows is
// completed.

#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace vandrel::tools {

// The first argument that makes the program print the namespace labels of
// the archives named after it, one a line, and nothing else (see
// print_namespace_labels); the scripts call it for a --namespace value. It is
// not part of the parser's table, so no help text or man page shows it.
inline constexpr std::string_view kCompleteNamespaces = "--complete-namespaces";

// Each script completes subcommands, their options, option values that come
// from a value set (one word, or a comma-separated list), type codes where a
// type code is expected, the namespaces of the archives on the line where a
// namespace is, archive paths (*.dat, *.vra and directories) where a DAT or
// VRA file is expected, directories and plain files where those are.
// `program` names the command completed.
std::string bash_completion(CLI::App& app, const std::string& program);
// The file _dravik of zsh's function path (#compdef).
std::string zsh_completion(CLI::App& app, const std::string& program);
// The file dravik.fish of fish's completions directory.
std::string fish_completion(CLI::App& app, const std::string& program);

}  // namespace vandrel::tools
