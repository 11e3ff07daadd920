/*
 * Reads a CLI11 App's command table into plain records for the completions and man pages.
 * commands_of walks each subcommand and sorts its options into positionals and flagged options.
 * Both kinds go through value_of, which first asks value_set for a "{a,b}" value set, and
 * otherwise classifies the value by its name and its lowercased help text. Every record keeps a
 * raw pointer to its CLI11 source, so the App must outlive the records.
 */
#include "cli/command_table.hpp"

#include <algorithm>
#include <cctype>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "vandrel/dat/dat/file_type.hpp"

namespace vandrel::tools::cli_table {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The tests run in a fixed order and the first match wins, so a value set beats every name rule,
// and CODE and --namespace beat the path rules.
Value value_of(const CLI::Option& opt) {
  Value v;
  v.words = value_set(opt);
  if (!v.words.empty()) {
    v.kind = ValueKind::Words;
    // The value is a list of words only when CLI11 splits it on commas.
    v.list = opt.get_delimiter() == ',';
    return v;
  }
  const bool positional = opt.get_positional();
  // Positionals are judged by their own name; options by their value name, with the validator text
  // stripped.
  const std::string name = positional ? opt.get_name(true) : value_name(opt);
  std::string help = opt.get_description();
  // Lowercased so that help texts such as "Output ..." or "DAT or VRA" match the lowercase tests
  // below.
  for (char& c : help) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto& lnames = opt.get_lnames();
  if (!positional && name == "CODE") {
    v.kind = ValueKind::TypeCode;
  } else if (!positional && std::find(lnames.begin(), lnames.end(), "namespace") != lnames.end()) {
    v.kind = ValueKind::Namespace;
  } else if (name == "DIR" || name == "INPUT" || contains(help, "directory")) {
    v.kind = ValueKind::Directory;
  } else if (name.starts_with("OUT") || help.starts_with("output")) {
    v.kind = ValueKind::File;
  } else if (name == "PATH" || contains(help, "dat or vra") ||
             (positional && contains(help, "archive"))) {
    v.kind = ValueKind::Archive;
  } else if (contains(help, "file")) {
    v.kind = ValueKind::File;
  }
  return v;
}

Option option_of(const CLI::Option& opt) {
  Option o;
  for (const auto& s : opt.get_snames()) o.names.push_back("-" + s);
  for (const auto& l : opt.get_lnames()) o.names.push_back("--" + l);
  o.summary = summary(opt.get_description());
  // A flag expects no value, so it gets no Value and no value name.
  o.valued = opt.get_expected_max() > 0;
  if (o.valued) {
    o.value = value_of(opt);
    o.value_name = value_name(opt);
  }
  o.source = &opt;
  return o;
}

}  // namespace

std::string value_name(const CLI::Option& opt) {
  std::string name = opt.get_type_name();
  // "NAME:{a,b}" gives "NAME"; with no colon, find returns npos and the whole name is kept.
  return name.substr(0, name.find(':'));
}

std::vector<std::string> value_set(const CLI::Option& opt) {
  // get_validator is called through a non-const reference, hence the cast.
  auto& option = const_cast<CLI::Option&>(opt);
  // Indices are tried until CLI11 throws OptionNotFound past the last validator; the first "{...}"
  // description found wins.
  for (int i = 0;; ++i) {
    CLI::Validator* check = nullptr;
    try {
      check = option.get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      return {};
    }
    const std::string description = check->get_description();
    if (description.size() < 2 || description.front() != '{' || description.back() != '}') {
      continue;
    }
    std::vector<std::string> words;
    std::string word;
    // Splits on commas only, so spaces stay inside words; "{}" yields one empty word.
    for (char c : description.substr(1, description.size() - 2)) {
      if (c == ',') {
        words.push_back(std::move(word));
        word.clear();
      } else {
        word += c;
      }
    }
    words.push_back(std::move(word));
    return words;
  }
}

std::string summary(std::string_view text) {
  // Cuts at the first "; ", then at the first ". " of what is left: "Output file; - writes"
  // becomes "Output file".
  for (std::string_view end : {"; ", ". "}) {
    if (auto at = text.find(end); at != std::string_view::npos) text = text.substr(0, at);
  }
  if (text.ends_with('.')) text.remove_suffix(1);
  constexpr std::size_t kLimit = 72;
  if (text.size() <= kLimit) return std::string(text);
  // Over 72 characters: cut at the last space at or before index 69, then add "...", so the result
  // is at most 72 characters. With no space there, the cut falls at 69.
  const auto space = text.rfind(' ', kLimit - 3);
  return std::string(text.substr(0, space == std::string_view::npos ? kLimit - 3 : space)) + "...";
}

std::vector<std::string> Command::archive_positions() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < positionals.size(); ++i) {
    if (positionals[i].value.kind != ValueKind::Archive) continue;
    // Archive positionals PATH then ID give {"0"}; a repeating archive list at position 0 gives
    // {"0-"}.
    out.push_back(std::to_string(i) + (positionals[i].repeats ? "-" : ""));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> type_codes() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [type, label] : dat::file_types()) {
    // Uppercase hex without padding, e.g. "0x6".
    out.emplace_back(fmt::format("0x{:X}", static_cast<std::uint32_t>(type)), std::string(label));
  }
  return out;
}

std::vector<Command> commands_of(CLI::App& app) {
  std::vector<Command> out;
  // An empty filter returns every subcommand.
  for (const CLI::App* sub : app.get_subcommands({})) {
    Command c;
    c.name = sub->get_name();
    c.summary = summary(sub->get_description());
    c.source = sub;
    for (const CLI::Option* opt : sub->get_options()) {
      if (opt->get_positional()) {
        // A positional repeats when it may take more than one value.
        c.positionals.push_back({opt->get_name(true), value_of(*opt), opt->get_expected_max() > 1,
                                 opt->get_required(), opt});
      } else {
        c.options.push_back(option_of(*opt));
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Option> program_options(CLI::App& app) {
  std::vector<Option> out;
  // Only the App's own options; the subcommands' options are read by commands_of.
  for (const CLI::Option* opt : app.get_options()) out.push_back(option_of(*opt));
  return out;
}

}  // namespace vandrel::tools::cli_table
