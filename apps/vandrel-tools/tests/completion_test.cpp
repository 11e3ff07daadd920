#include "cli/completion.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "cli/cli.hpp"
#include "cli/man_page.hpp"

namespace vandrel::tools {
namespace {

using testing::run_process;
using testing::TempDir;

std::set<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// The opts="..." list the script holds for one subcommand.
std::set<std::string> script_options(const std::string& script, const std::string& sub) {
  const std::string key = "    " + sub + ") opts=\"";
  auto at = script.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return words_of(script.substr(at, script.find('"', at) - at));
}

TEST(BashCompletion, HoldsEverySubcommandAndOptionOfTheParser) {
  CommandLine line;
  CLI::App* app = &line.app();
  const std::string script = bash_completion(*app, "dravik");
  const auto subs = app->get_subcommands({});
  ASSERT_GE(subs.size(), 11u);
  for (CLI::App* sub : subs) {
    std::set<std::string> expected;
    for (const CLI::Option* opt : sub->get_options()) {
      if (opt->get_positional()) continue;
      for (const auto& s : opt->get_snames()) expected.insert("-" + s);
      for (const auto& l : opt->get_lnames()) expected.insert("--" + l);
    }
    EXPECT_EQ(script_options(script, sub->get_name()), expected) << sub->get_name();
  }
  EXPECT_NE(script.find("complete -F _dravik dravik\n"), std::string::npos);
}

struct Case {
  std::string line;   // typed so far; the last word (empty after a space) is being completed
  std::string reply;  // the candidates, sorted, directories without a trailing slash
};

// One shell: writes its script into `dir` and returns the candidates the
// shell offers for a line, one a line, run in `cwd` with the program on PATH.
using Completer = std::function<testing::RunResult(const std::string& line)>;
using Shell = std::function<Completer(CLI::App& app, const std::filesystem::path& dir,
                                      const std::filesystem::path& cwd)>;

std::vector<std::string> with_path(std::vector<std::string> argv) {
  const char* path = std::getenv("PATH");
  argv.insert(argv.begin(), {"/usr/bin/env", "PATH=" + std::filesystem::path(DRAVIK_BINARY)
                                                          .parent_path()
                                                          .string() +
                                                  ":" + (path ? path : "/usr/bin:/bin")});
  return argv;
}

Completer bash_shell(CLI::App& app, const std::filesystem::path& dir,
                     const std::filesystem::path& cwd) {
  const auto script = dir / "completion.bash";
  testing::write_file(script, bash_completion(app, "dravik"));
  return [script, cwd](const std::string& line) {
    // COMP_WORDS as bash splits the line ("=" is a word of its own).
    std::string words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words += "'" + w + "' ";
    if (line.ends_with(' ')) words += "''";
    const std::string program = "source '" + script.string() + "'; COMP_WORDS=(" + words +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _dravik;"
                                " printf '%s\\n' \"${COMPREPLY[@]}\"";
    return run_process(with_path({"bash", "-c", program}), {}, cwd);
  };
}

// zsh completes only inside its line editor: an interactive zsh on a pseudo
// terminal (zpty) is sent the line and a Tab, with compadd wrapped to write
// every candidate it is given, after its matching, to a file. The first run
// leaves the function index (compinit's dump) for the others.
constexpr std::string_view kZshSetup = R"zsh(PROMPT='' RPROMPT=''
unsetopt beep
fpath=($DRIVER_FPATH $fpath)
autoload -Uz compinit && compinit -u -C -d $DRIVER_DUMP
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  builtin compadd -O hits "$@"
  (($#hits)) && print -rl -- "${(@)hits/#/$IPREFIX}" >> $DRIVER_OUT
  builtin compadd "$@"
}
_driver_done() { print -r -- '--done--' >> $DRIVER_OUT; exit }
comppostfuncs=(_driver_done)
)zsh";
constexpr std::string_view kZshDriver = R"zsh(zmodload zsh/zpty
zpty z "DRIVER_OUT=$3 DRIVER_FPATH=$2 DRIVER_DUMP=$3.dump zsh -f -i"
zpty -w z "source ${(q)1}"
zpty -w -n z "$4"$'\t'
for i in {1..400}; do grep -qx -- --done-- $3 2>/dev/null && break; sleep 0.05; done
zpty -d z
grep -vx -- --done-- $3
rm -f $3
)zsh";

Completer zsh_shell(CLI::App& app, const std::filesystem::path& dir,
                    const std::filesystem::path& cwd) {
  std::filesystem::create_directories(dir / "functions");
  testing::write_file(dir / "functions" / "_dravik", zsh_completion(app, "dravik"));
  testing::write_file(dir / "setup.zsh", std::string(kZshSetup));
  testing::write_file(dir / "driver.zsh", std::string(kZshDriver));
  return [dir, cwd](const std::string& line) {
    return run_process(with_path({"timeout", "60", "zsh", "-f", (dir / "driver.zsh").string(),
                                  (dir / "setup.zsh").string(), (dir / "functions").string(),
                                  (dir / "out").string(), line}),
                       {}, cwd);
  };
}

Completer fish_shell(CLI::App& app, const std::filesystem::path& dir,
                     const std::filesystem::path& cwd) {
  const auto script = dir / "dravik.fish";
  testing::write_file(script, fish_completion(app, "dravik"));
  return [script, cwd](const std::string& line) {
    return run_process(with_path({"fish", "--no-config", "-c",
                                  "source $argv[1]; complete -C $argv[2]", script.string(), line}),
                       {}, cwd);
  };
}

bool installed(const char* shell) {
  return run_process({"/usr/bin/env", shell, "-c", "exit 0"}).status == 0;
}

// The candidates of a run, sorted: fish's descriptions (after a tab) and
// the slash ending a directory left out.
std::string candidates(const std::string& out) {
  std::set<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('\t'));
    if (line.size() > 1 && line.ends_with('/')) line.pop_back();
    if (!line.empty()) found.insert(line);
  }
  std::string joined;
  for (const auto& c : found) joined += (joined.empty() ? "" : " ") + c;
  return joined;
}

// Runs each case in a directory holding a.dat (empty), B.VRA, notes.txt and
// sub/, which holds two.vra, an archive of the namespaces eor/cell and
// eor/portal, and odd.vra, whose labels are shell text. No label is ever run
// as a command.
void expect_completions(const Shell& shell, CLI::App& app, const std::vector<Case>& cases) {
  TempDir dir;
  const auto cwd = dir / "cwd";
  std::filesystem::create_directories(cwd / "sub");
  for (const char* name : {"a.dat", "B.VRA", "notes.txt"}) testing::write_file(cwd / name, "");
  testing::write_file(cwd / "sub" / "two.vra",
                      testing::crafted_vra({{"eor/cell", 0x0101FFFF, 0xFE, "landblock"},
                                            {"eor/portal", 0x06000001, 6, "texture"}}));
  testing::write_file(cwd / "sub" / "odd.vra",
                      testing::crafted_vra({{"$(>ran)", 0x06000001, 6, "a"},
                                            {"*", 0x06000002, 6, "b"}}));
  const Completer complete = shell(app, dir.path(), cwd);
  for (const auto& c : cases) {
    auto r = complete(c.line);
    EXPECT_EQ(r.status, 0) << c.line << r.err;
    EXPECT_EQ(candidates(r.out), c.reply) << c.line;
  }
  EXPECT_FALSE(std::filesystem::exists(cwd / "ran"));
}

// What every shell completes alike, for dravik's own table.
const std::vector<Case> kCases = {
    {"dravik land", "landblock landblock-objects-batch"},
    {"dravik help vra", "vra-pack"},
    {"dravik meta ", "B.VRA a.dat sub"},
    {"dravik info --namespace x ", "B.VRA a.dat sub"},
    {"dravik info a.dat ", ""},
    {"dravik info a.dat 1 --", "--help --json --namespace"},
    {"dravik export a.dat 1 -o ", "B.VRA a.dat notes.txt sub"},
    {"dravik vra-pack ", "sub"},
    {"dravik vra-pack sub ", "B.VRA a.dat notes.txt sub"},
    {"dravik spell-export a.dat --schools ", "creature item life void war"},
    {"dravik spell-export a.dat --schools war,l", "war,life"},
    {"dravik spell-export a.dat --fields base-r", "base-range-constant base-range-mod"},
    {"dravik landblock a.dat 1 --obj", "--objects-jsonl"},
    {"dravik dump a.dat --table weenie_int", "weenie_int weenie_int64"},
    // A directory where one is expected, whatever its help text says.
    {"dravik unpack a.dat ", "sub"},
    {"dravik mount a.dat ", "sub"},
    // Type codes as --type reads them.
    {"dravik unpack a.dat sub --type 0xF", "0xF 0xFD 0xFE 0xFE01 0xFF 0xFFFFFF00 0xFFFFFF01"},
    {"dravik unpack --type 0x2", "0x2 0x20 0x21 0x22 0x23 0x24 0x25 0x26 0x27"},
    // The namespaces of the archives on the line, from the program; none
    // (and no error text) for an archive it cannot read or for none at all.
    {"dravik unpack sub/two.vra out --namespace ", "eor/cell eor/portal"},
    {"dravik info --json sub/two.vra 1 --namespace eor/p", "eor/portal"},
    {"dravik convert a.dat sub/two.vra -o x.vra --namespace ", "eor/cell eor/portal"},
    {"dravik info a.dat 1 --namespace ", ""},
    {"dravik verify --namespace ", ""},
    {"dravik vra-pack sub out.vra --namespace ", ""},
};

TEST(BashCompletion, CompletesSubcommandsOptionsValueSetsAndPaths) {
  CommandLine line;
  std::vector<Case> cases = kCases;
  cases.push_back({"dravik spell-export a.dat --preset = m", "minimal"});
  cases.push_back({"dravik unpack sub/two.vra --namespace = eor/c", "eor/cell"});
  // Labels quoted for the line.
  cases.push_back({"dravik info sub/odd.vra 1 --namespace ", "\\$\\(\\>ran\\) \\*"});
  expect_completions(bash_shell, line.app(), cases);
}

// What zsh and fish complete alike beyond kCases: a value joined to its
// option, and labels as they are (the shell quotes what it inserts).
std::vector<Case> zsh_and_fish_cases() {
  std::vector<Case> cases = kCases;
  cases.push_back({"dravik spell-export a.dat --preset=m", "--preset=minimal"});
  cases.push_back({"dravik unpack sub/two.vra --namespace=eor/c", "--namespace=eor/cell"});
  cases.push_back({"dravik info sub/odd.vra 1 --namespace ", "$(>ran) *"});
  return cases;
}

TEST(ZshCompletion, CompletesAsBashDoes) {
  if (!installed("zsh")) GTEST_SKIP() << "zsh is not installed (make deps installs it)";
  CommandLine line;
  expect_completions(zsh_shell, line.app(), zsh_and_fish_cases());
}

TEST(FishCompletion, CompletesAsBashDoes) {
  if (!installed("fish")) GTEST_SKIP() << "fish is not installed (make deps installs it)";
  CommandLine line;
  expect_completions(fish_shell, line.app(), zsh_and_fish_cases());
}

// A subcommand added to the parser is completed from its definition alone.
TEST(BashCompletion, FollowsSubcommandsAddedToTheTable) {
  CLI::App app;
  std::vector<std::string> paths;
  std::string out, dir, codes, a, b;
  auto* convert = app.add_subcommand("convert");
  convert->add_option("PATH", paths, "Input archives")->required();
  convert->add_option("-o", out, "Output VRA archive")->type_name("OUT");
  auto* unpack = app.add_subcommand("unpack");
  unpack->add_option("PATH", a);
  unpack->add_option("DIR", dir);
  unpack->add_option("--type", codes)->type_name("CODE");
  auto* diff = app.add_subcommand("diff");
  diff->add_option("A", a, "First archive");
  diff->add_option("B", b, "Second archive");
  const std::vector<Case> cases = {
      {"dravik con", "convert"},
      {"dravik convert a.dat B.VRA ", "B.VRA a.dat sub"},
      {"dravik convert a.dat -o ", "B.VRA a.dat notes.txt sub"},
      {"dravik unpack --type 6 a.dat ", "sub"},
      {"dravik unpack a.dat sub --", "--help --type"},
      {"dravik diff a.dat ", "B.VRA a.dat sub"},
  };
  expect_completions(bash_shell, app, cases);
  if (installed("zsh")) expect_completions(zsh_shell, app, cases);
  if (installed("fish")) expect_completions(fish_shell, app, cases);
}

// The completions' helper is nobody's business but theirs: silent and
// successful whatever it is given, and absent from the help.
TEST(NamespaceHelper, IsSilentAndHidden) {
  TempDir dir;
  testing::write_file(dir / "empty.dat", "");
  auto r = run_process({DRAVIK_BINARY, std::string(kCompleteNamespaces), (dir / "missing").string(),
                        (dir / "empty.dat").string(), dir.path().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  for (const char* help : {"--help", "help"}) {
    r = run_process({DRAVIK_BINARY, help});
    EXPECT_EQ(r.out.find("complete"), std::string::npos) << r.out;
  }
  r = run_process({DRAVIK_BINARY, "zzzzzzzz"});
  EXPECT_NE(r.err.find("\n  unpack\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("complete"), std::string::npos) << r.err;
}

// The man pages: one per subcommand, each with every argument and option of
// the table and the sections a page is expected to have, naming only pages
// that exist; groff, when installed, reads every one without a warning.
TEST(ManPage, OnePerSubcommandWithEveryOptionAndSection) {
  CommandLine line;
  CLI::App& app = line.app();
  const auto pages = command_man_pages(app, "dravik", "1.2.3");
  const auto subs = app.get_subcommands({});
  ASSERT_EQ(pages.size(), subs.size());
  std::set<std::string> names = {"dravik"};
  for (const auto& page : pages) names.insert(page.name);
  const bool groff = run_process({"/usr/bin/env", "groff", "-v"}).status == 0;
  TempDir dir;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& [name, text] = pages[i];
    EXPECT_EQ(name, "dravik-" + subs[i]->get_name());
    for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n",
                                ".SH OPTIONS\n", ".SH EXIT STATUS\n", ".SH ENVIRONMENT\n",
                                ".SH SEE ALSO\n"}) {
      EXPECT_NE(text.find(section), std::string::npos) << name << ": " << section;
    }
    for (const CLI::Option* opt : subs[i]->get_options()) {
      std::vector<std::string> words;
      if (opt->get_positional()) words.push_back("\\fI" + opt->get_name(true) + "\\fR");
      for (const auto& s : opt->get_snames()) words.push_back("\\fB\\-" + s + "\\fR");
      for (const auto& l : opt->get_lnames()) {
        std::string escaped;
        for (char c : "--" + l) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        words.push_back("\\fB" + escaped + "\\fR");
      }
      for (const auto& w : words) EXPECT_NE(text.find(w), std::string::npos) << name << ": " << w;
    }
    std::istringstream see_also(text.substr(text.find(".SH SEE ALSO\n")));
    for (std::string l; std::getline(see_also, l);) {
      if (!l.starts_with(".BR ")) continue;
      std::string page = l.substr(4, l.find(' ', 4) - 4);
      for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
      EXPECT_TRUE(names.contains(page)) << name << " names " << page;
    }
    if (groff) {
      testing::write_file(dir / "page.1", text);
      auto r = run_process({"/usr/bin/env", "groff", "-man", "-ww", "-z", (dir / "page.1").string()});
      EXPECT_EQ(r.status, 0) << name;
      EXPECT_EQ(r.err, "") << name;
    }
  }
}

// What a page says of an option beyond its help: its value name alone, its
// value set, its default, the type codes --type takes.
TEST(ManPage, ShowsValueNamesSetsDefaultsAndTypeCodes) {
  CommandLine line;
  const auto pages = command_man_pages(line.app(), "dravik", "1.2.3");
  const auto page = [&](std::string_view name) {
    for (const auto& p : pages) {
      if (p.name == name) return p.text;
    }
    return std::string();
  };
  const std::string dump = page("dravik-dump");
  EXPECT_NE(dump.find("[\\fIOPTIONS\\fR] \\fB\\-\\-table\\fR \\fINAME\\fR \\fIPATH\\fR...\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("One of: archives, entries, spells"), std::string::npos);
  const std::string spells = page("dravik-spell-export");
  EXPECT_NE(spells.find("\\fB\\-\\-preset\\fR \\fIPRESET\\fR\n"), std::string::npos);
  EXPECT_NE(spells.find("One of: base, minimal.\nDefault: base.\n"), std::string::npos);
  EXPECT_NE(spells.find("A comma\\-separated list of: war, life"), std::string::npos);
  const std::string unpack = page("dravik-unpack");
  EXPECT_NE(unpack.find(".TH \"DRAVIK\\-UNPACK\" 1 \"\" \"dravik 1.2.3\""), std::string::npos);
  EXPECT_NE(unpack.find(".TP 12\n0x6\nTexture (DDS/JPG)\n"), std::string::npos);
  EXPECT_NE(unpack.find(".TP 12\n0xFFFFFF01\nMotionKinematics\n"), std::string::npos);
  EXPECT_NE(page("dravik-diff").find("The archives differ"), std::string::npos);
  EXPECT_NE(page("dravik-export").find("\\fIID\\fR\nThe entry's id"), std::string::npos);
  // The pages of db and mount point at the documents of the schema and the layout.
  for (const auto& [name, document] : {std::pair{"dravik-db", "database.md: the database's"},
                                       std::pair{"dravik-mount", "mount.md: the layout"}}) {
    const std::string text = page(name);
    const auto at = text.find(document);
    EXPECT_GT(at, text.find(".SH SEE ALSO")) << name;
    EXPECT_NE(text.find("share/doc/dravik/ under the installation prefix", at), std::string::npos)
        << name;
  }
  EXPECT_EQ(page("dravik-unpack").find(".md"), std::string::npos);
}

}  // namespace
}  // namespace vandrel::tools
