#pragma once
// The parser's command table read for what the generated files need (the
// shell completions and the man pages): each subcommand's options and
// positional arguments, and what kind of value each takes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace vandrel::tools::cli_table {

// What a positional argument or an option's value is, read from its value
// set, its value name and its help text, in this order: words from a value
// set, a type code (value name CODE), a namespace of the archives on the
// line (--namespace), a directory (DIR, INPUT, "directory", an output one
// too), an output file (OUT..., "Output ..."), an archive (PATH, "DAT or
// VRA", a positional "archive"), or any file ("file").
enum class ValueKind { None, Archive, Directory, File, Words, TypeCode, Namespace };

struct Value {
  ValueKind kind = ValueKind::None;
  std::vector<std::string> words;  // for Words
  bool list = false;               // a comma-separated list of words
};

struct Option {
  std::vector<std::string> names;  // "-o", "--output"
  std::string summary;             // the help text, cut short for a completion's description
  bool valued = false;             // takes a value
  std::string value_name;          // "OUT"
  Value value;
  const CLI::Option* source = nullptr;
};

struct Positional {
  std::string name;
  Value value;
  bool repeats = false;   // takes any number of words
  bool required = false;
  const CLI::Option* source = nullptr;
};

struct Command {
  std::string name;
  std::string summary;  // the description, cut short
  std::vector<Option> options;
  std::vector<Positional> positionals;
  const CLI::App* source = nullptr;

  // The positions (from 0) of the archive arguments, as "N", or "N-" for a
  // last argument that repeats.
  std::vector<std::string> archive_positions() const;
};

// Every subcommand, in the table's order.
std::vector<Command> commands_of(CLI::App& app);

// The type codes --type accepts, as "0x6", with their labels, in code order.
std::vector<std::pair<std::string, std::string>> type_codes();
// The options of the program itself (help, version).
std::vector<Option> program_options(CLI::App& app);
// An option's value name, without the descriptions of its validators that
// CLI11 adds to it ("NAME" of "NAME:{a,b}").
std::string value_name(const CLI::Option& opt);
// A help text cut to its first sentence or clause, and to about 70 characters.
std::string summary(std::string_view text);
// The words of an option's value set, from a validator whose description
// is "{a,b,c}"; empty when it has none.
std::vector<std::string> value_set(const CLI::Option& opt);

}  // namespace vandrel::tools::cli_table
