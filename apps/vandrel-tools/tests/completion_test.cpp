#include "cli/completion.hpp"

#include <set>
#include <sstream>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"
#include "cli/cli.hpp"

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
  std::string words;  // the words typed so far; the last one is being completed
  std::string reply;  // COMPREPLY, sorted
};

// Runs each case through the script in a directory holding a.dat, B.VRA,
// notes.txt and sub/.
void expect_completions(CLI::App& app, const std::vector<Case>& cases) {
  TempDir dir;
  const auto script = dir / "completion.bash";
  testing::write_file(script, bash_completion(app, "dravik"));
  const auto cwd = dir / "cwd";
  std::filesystem::create_directories(cwd / "sub");
  for (const char* name : {"a.dat", "B.VRA", "notes.txt"}) testing::write_file(cwd / name, "");
  for (const auto& c : cases) {
    const std::string program =
        "source '" + script.string() + "'; COMP_WORDS=(" + c.words +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _dravik;"
        " printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | paste -sd ' '";
    auto r = run_process({"/usr/bin/env", "bash", "-c", program}, {}, cwd);
    EXPECT_EQ(r.status, 0) << c.words << r.err;
    EXPECT_EQ(r.out, c.reply + "\n") << c.words;
  }
}

TEST(BashCompletion, CompletesSubcommandsOptionsValueSetsAndPaths) {
  CommandLine line;
  expect_completions(line.app(), {
      {"dravik land", "landblock landblock-objects-batch"},
      {"dravik help vra", "vra-pack"},
      {"dravik meta ''", "B.VRA a.dat sub"},
      {"dravik info --namespace x ''", "B.VRA a.dat sub"},
      {"dravik info a.dat ''", ""},
      {"dravik info a.dat 1 --", "--help --json --namespace"},
      {"dravik info a.dat 1 --namespace ''", ""},
      {"dravik export a.dat 1 -o ''", "B.VRA a.dat notes.txt sub"},
      {"dravik vra-pack ''", "sub"},
      {"dravik vra-pack sub ''", "B.VRA a.dat notes.txt sub"},
      {"dravik spell-export a.dat --schools ''", "creature item life void war"},
      {"dravik spell-export a.dat --schools war,l", "war,life"},
      {"dravik spell-export a.dat --preset = m", "minimal"},
      {"dravik spell-export a.dat --fields base-r", "base-range-constant base-range-mod"},
      {"dravik landblock a.dat 1 --obj", "--objects-jsonl"},
  });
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
  expect_completions(app, {
      {"dravik con", "convert"},
      {"dravik convert a.dat B.VRA ''", "B.VRA a.dat sub"},
      {"dravik convert a.dat -o ''", "B.VRA a.dat notes.txt sub"},
      {"dravik unpack --type 6 a.dat ''", "sub"},
      {"dravik unpack a.dat sub --", "--help --type"},
      {"dravik diff a.dat ''", "B.VRA a.dat sub"},
  });
}

}  // namespace
}  // namespace vandrel::tools
