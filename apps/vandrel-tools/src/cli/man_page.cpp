// The subcommands' man pages, from the command table (cli/command_table):
// what each page says about an argument is what the parser declares, and
// the few facts the table cannot hold (the arguments declared without a help
// text, the commands whose failure status has a second meaning, the
// environment a command consults, which pages go together) are kept here.

#include "cli/man_page.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/command_table.hpp"

namespace vandrel::tools {
namespace {

using cli_table::ValueKind;

// The help of arguments the parser declares without one (their meaning is
// plain in the command's own help listing).
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kMissingHelp = {{
    {"ID", "The entry's id: decimal, or hexadecimal after 0x"},
    {"WCID", "The weenie's class id: decimal, or hexadecimal after 0x"},
    {"--output", "Output file (default: a name made from the id, in the current directory); "
                 "- writes to standard output"},
}};

// What status 1 also means for some commands.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kFailureMeaning = {{
    {"diff", "The archives differ (one line per difference on standard output), as cmp(1) "
             "reports."},
    {"verify", "A problem was found (one line per problem on standard output)."},
}};

// What an ending signal does where it does not end the run at once.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kSignals = {{
    {"mount", "SIGINT, SIGTERM or SIGHUP unmounts the archive and ends the run with status 0."},
    {"serve", "SIGINT or SIGTERM stops serving and ends the run with status 0."},
}};

// What a command's output looks like where that is a tree of files: one
// line per kind of path, "path\tmeaning".
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kLayout = {{
    {"mount",
     "{label}/raw/{ID:08X}.{TYPE:X}\tevery entry's content, as export and unpack write it\n"
     "{label}/by-type/{type}/{name}\tsymbolic links to ../../raw/{name}, one directory per type\n"
     "{label}/by-landblock/{LLLL}/{name}\tlinks to ../../raw/{name}, by the high 16 bits of the id\n"
     "{label}/native/{ID:08X}.{jpg|wav|bin}\ttextures and sounds as extract writes them, named by "
     "content\n"
     "{label}/records/spells.json\tthe spell table as spell-export prints it\n"
     "{label}/records/weenies/{K}/{wcid}.json\tone weenie as weenie --json prints it; K is the "
     "wcid divided by 1000\n"
     "{label}/records/landblocks/{LLLL}.json\tterrain, heights and static objects of a landblock\n"
     "{label}/records/{table}.jsonl\tthe rows dump --table {table} prints\n"
     "{label}\tthe namespace's label as a path (\"eor/portal\"), or \"default\"\n"},
}};

// The environment a command consults beyond the program's own rule.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kEnvironment = {{
    {"db", ".TP\n.BR SQLITE_TMPDIR \", \" TMPDIR\nWhere SQLite puts the scratch files it may "
           "need while it writes the database.\n"},
    {"umount", ".TP\n.B PATH\nSearched for \\fBfusermount3\\fR, which undoes the mount.\n"},
}};

// The documents (installed in share/doc/<program>/) a command's page points
// to under SEE ALSO, and what they hold.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDocuments = {{
    {"db", "database.md: the database's tables, columns, keys and values"},
    {"dump", "database.md: the tables, their columns and values"},
    {"mount", "mount.md: the layout of the mounted tree, names, attributes and caching"},
    {"umount", "mount.md: the layout of the mounted tree"},
    {"serve", "serve.md: the explorer's pages, its API and its limits"},
}};

// Commands whose pages name each other under SEE ALSO.
constexpr std::string_view kFamilies[][4] = {
    {"meta", "list", "info"},
    {"export", "extract", "unpack"},
    {"weenie", "weenie-find"},
    {"landblock", "landblock-objects-batch", "map"},
    {"vra-pack", "unpack", "convert"},
    {"verify", "diff"},
    {"db", "dump", "spell-export"},
    {"mount", "umount", "serve"},
};

template <std::size_t N>
std::string_view lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                        std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return {};
}

// Text for a roff body line: backslashes and minus signs escaped, a leading
// control character disarmed.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }

// ".SH LAYOUT" with one tagged paragraph per "path\tmeaning" line.
std::string layout_section(std::string_view lines) {
  std::string out = ".SH LAYOUT\n";
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
    const auto tab = line.find('\t');
    out += ".TP\n.B " + roff(line.substr(0, tab)) + "\n" + roff(line.substr(tab + 1)) + "\n";
  }
  return out;
}
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string help_of(const CLI::Option& opt, std::string_view key) {
  std::string help = opt.get_description();
  if (help.empty()) help = lookup(kMissingHelp, key);
  return sentence(std::move(help));
}

std::string option_entry(const cli_table::Option& o) {
  const CLI::Option& opt = *o.source;
  std::string head;
  for (const auto& n : o.names) head += (head.empty() ? "" : ", ") + bold(n);
  if (!o.value_name.empty()) head += " " + italic(o.value_name);
  std::string out = ".TP\n" + head + "\n" + roff(help_of(opt, o.names.back())) + "\n";
  if (o.value.kind == ValueKind::Words) {
    std::string words;
    for (const auto& w : o.value.words) words += (words.empty() ? "" : ", ") + w;
    out += roff(o.value.list ? "A comma-separated list of: " + words +
                                   "; the option may be given more than once."
                             : "One of: " + words + ".") +
           "\n";
  }
  if (o.valued && !opt.get_default_str().empty()) {
    out += roff("Default: " + opt.get_default_str() + ".") + "\n";
  }
  if (o.value.kind == ValueKind::TypeCode) {
    out += "The known codes:\n.RS\n.PD 0\n";
    for (const auto& [code, label] : cli_table::type_codes()) {
      out += fmt::format(".TP 12\n{}\n{}\n", code, roff(label));
    }
    out += ".PD\n.RE\n";
  }
  return out;
}

std::string positional_entry(const cli_table::Positional& p) {
  return ".TP\n" + italic(p.name) + (p.repeats ? " ..." : "") + "\n" +
         roff(help_of(*p.source, p.name)) + "\n";
}

std::string synopsis(const cli_table::Command& c, const std::string& program) {
  std::string out = ".B " + roff(program + " " + c.name) + "\n[" + italic("OPTIONS") + "]";
  for (const auto& o : c.options) {
    if (!o.source->get_required()) continue;
    out += " " + bold(o.names.front());
    if (!o.value_name.empty()) out += " " + italic(o.value_name);
  }
  for (const auto& p : c.positionals) {
    std::string word = italic(p.name) + (p.repeats ? "..." : "");
    out += " " + (p.required ? word : "[" + word + "]");
  }
  return out + "\n";
}

std::vector<std::string> related(const cli_table::Command& c,
                                 const std::vector<cli_table::Command>& commands) {
  std::vector<std::string> out;
  for (const auto& family : kFamilies) {
    if (std::find(std::begin(family), std::end(family), c.name) == std::end(family)) continue;
    for (std::string_view name : family) {
      const bool known = std::any_of(commands.begin(), commands.end(),
                                     [&](const auto& other) { return other.name == name; });
      if (!name.empty() && name != c.name && known &&
          std::find(out.begin(), out.end(), name) == out.end()) {
        out.emplace_back(name);
      }
    }
  }
  return out;
}

std::string see_also(const std::vector<std::string>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += ".BR " + roff(pages[i]) + " (1)" + (i + 1 < pages.size() ? "," : "") + "\n";
  }
  return out;
}

std::string page(const cli_table::Command& c, const std::vector<cli_table::Command>& commands,
                 const std::string& program, const std::string& version) {
  std::string upper = program + "-" + c.name;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string description = c.source->get_description();
  std::string out;
  out += ".\\\" Generated from the command table of the program's parser; do not edit.\n";
  out += ".TH \"" + roff(upper) + "\" 1 \"\" \"" + roff(program + " " + version) +
         "\" \"User Commands\"\n";
  out += ".SH NAME\n" + roff(program + "-" + c.name) + " \\- " + roff(c.summary) + "\n";
  out += ".SH SYNOPSIS\n" + synopsis(c, program);
  out += ".SH DESCRIPTION\n" + roff(sentence(description)) + "\n";
  if (!c.archive_positions().empty()) {
    out += ".PP\n" +
           roff("An archive path ending in .dat or .vra (any case) is opened as that kind; "
                "any other path opens its .vra sibling, or else its .dat one.") +
           "\n";
  }
  out += ".PP\n" + bold(program + " help " + c.name) + " " +
         roff("lists the same arguments and options.") + "\n";
  if (auto layout = lookup(kLayout, c.name); !layout.empty()) out += layout_section(layout);
  out += ".SH OPTIONS\n";
  for (const auto& p : c.positionals) out += positional_entry(p);
  for (const auto& o : c.options) out += option_entry(o);
  out += ".SH EXIT STATUS\n.TP\n.B 0\nSuccess.\n.TP\n.B 1\n" +
         roff("An error, reported on standard error after \"Error:\".");
  if (auto meaning = lookup(kFailureMeaning, c.name); !meaning.empty()) {
    out += "\n" + roff(std::string("Also: ") + std::string(meaning));
  }
  out += "\n.TP\n.B 2\n" +
         roff("A usage error: an unknown command or option, or a missing or invalid argument "
              "(the parser's message on standard error).") +
         "\n";
  std::string_view signals = lookup(kSignals, c.name);
  if (signals.empty()) {
    signals = "A run that SIGINT, SIGTERM or SIGHUP ends removes its unfinished output files and "
              "dies of that signal.";
  }
  out += ".PP\n" + roff(signals) + "\n";
  out += ".SH ENVIRONMENT\n" +
         roff(program + " reads no environment variables of its own. The files it writes are "
                        "made as temporary files in the output's own directory, so TMPDIR does "
                        "not move them.") +
         "\n";
  if (auto env = lookup(kEnvironment, c.name); !env.empty()) out += env;
  std::vector<std::string> pages = {program};
  for (const auto& name : related(c, commands)) pages.push_back(program + "-" + name);
  out += ".SH SEE ALSO\n" + see_also(pages);
  if (auto document = lookup(kDocuments, c.name); !document.empty()) {
    out += ".PP\n" + roff(fmt::format("{}, in share/doc/{}/ under the installation prefix "
                                       "(/usr/share/doc/{}/ from the Debian package).",
                                       document, program, program)) +
           "\n";
  }
  return out;
}

}  // namespace

std::vector<ManPage> command_man_pages(CLI::App& app, const std::string& program,
                                       const std::string& version) {
  const auto commands = cli_table::commands_of(app);
  std::vector<ManPage> out;
  for (const auto& c : commands) {
    out.push_back({program + "-" + c.name, page(c, commands, program, version)});
  }
  return out;
}

std::string main_page_see_also(CLI::App& app, const std::string& program) {
  std::vector<std::string> pages;
  for (const auto& c : cli_table::commands_of(app)) pages.push_back(program + "-" + c.name);
  return "[SEE ALSO]\nEach subcommand's page:\n" + see_also(pages);
}

}  // namespace vandrel::tools
