/*
 * Tests the command line in two ways. parse() calls parse_command_line in-process to inspect the
 * parsed Cli, and run_process starts the built binary to check the exit status and the exact text
 * on standard output and error. Usage errors end with status 2 and nothing on standard output,
 * while help and version end with 0. Together the tests pin down --threads ranges, progress flags,
 * list options and the fields each subcommand fills.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

using testing::run_process;

// Puts a program name first as argv[0]. The c_str pointers stay valid because args outlives the
// call.
ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "dravik");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // ParseOutcome holds either a Cli or an int exit status, as the std::get<int> on meta's
  // --progress shows.
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, NoArgumentsPrintsHelpToStandardErrorWithStatus2) {
  // With no arguments, help goes to standard error rather than standard output, and the status is
  // 2, not 0.
  auto r = run_process({DRAVIK_BINARY});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("List meta info about the VRA/DAT file itself"), std::string::npos);
}

TEST(CommandLine, HelpAndVersionEndWithStatus0) {
  auto help = run_process({DRAVIK_BINARY, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Pack a directory into an VRA archive"), std::string::npos);
  // Help for one subcommand prints that subcommand's argument descriptions, with status 0.
  auto sub = run_process({DRAVIK_BINARY, "help", "vra-pack"});
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("Input directory containing files named [ID].[TYPE] (hex)"),
            std::string::npos);
  auto version = run_process({DRAVIK_BINARY, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("0.1.0"), std::string::npos);
}

TEST(CommandLine, UsageErrorsEndWithStatus2) {
  // Each case fails a different check: info without an id, an unknown command, meta without a
  // path, and an unknown flag. War is rejected where lower-case war is accepted, and hex 0x10
  // where decimal categories are. 4294967296 is one past the u32 maximum. Then come an unknown
  // field, an unknown preset, and an id and a namespace that are not UTF-8.
  const std::vector<std::vector<std::string>> cases = {
      {"info", "x.dat"},
      {"bogus"},
      {"meta"},
      {"meta", "x.dat", "--nope"},
      {"spell-export", "x.dat", "--schools", "War"},
      {"spell-export", "x.dat", "--categories", "0x10"},
      {"spell-export", "x.dat", "--categories", "4294967296"},
      {"spell-export", "x.dat", "--fields", "name,colour"},
      {"spell-export", "x.dat", "--preset", "full"},
      {"info", "x.dat", "\xff"},
      {"info", "x.dat", "1", "--namespace", "\xfe"},
  };
  for (auto args : cases) {
    args.insert(args.begin(), DRAVIK_BINARY);
    auto r = run_process(args);
    // args[0] is now the binary, so args[1] names the subcommand in failure messages.
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_FALSE(r.err.empty()) << args[1];
  }
}

// --threads takes 1 to 256 on every command that has it; anything else is a
// usage error.
TEST(CommandLine, ThreadCountsRunFromOneTo256) {
  // Every command that takes --threads, with just enough arguments to parse.
  const std::vector<std::vector<std::string>> commands = {
      {"vra-pack", "in", "out.vra"},
      {"convert", "a.dat", "-o", "out.vra"},
      {"unpack", "a.dat", "dir"},
      {"verify", "a.dat"},
      {"diff", "a.dat", "b.vra"},
      {"map", "a.dat", "-o", "map.png"},
      {"landblock-objects-batch", "a.dat"},
  };
  const struct {
    const char* value;
    const char* error;  // none: accepted
  } cases[] = {
      {"1", nullptr},
      {"256", nullptr},
      {"0", "--threads: invalid value '0': at least 1 thread is needed\n"},
      {"257", "--threads: Value 257 not in range 1 to 256\n"},
      {"99999999", "--threads: Value 99999999 not in range 1 to 256\n"},
  };
  // Returns the threads field for command types that have one, as the requires clause checks at
  // compile time, and nullopt for all other command types.
  const auto threads_of = [](const Cli& cli) {
    return std::visit(
        [](const auto& cmd) -> std::optional<unsigned> {
          if constexpr (requires { cmd.threads; }) {
            return cmd.threads;
          } else {
            return std::nullopt;
          }
        },
        cli.command);
  };
  for (const auto& command : commands) {
    // Absent, it means the online CPUs, the same way on every command.
    auto plain = parse(command);
    ASSERT_TRUE(std::holds_alternative<Cli>(plain)) << command[0];
    EXPECT_EQ(threads_of(std::get<Cli>(plain)), std::nullopt) << command[0];
    for (const auto& c : cases) {
      auto args = command;
      args.insert(args.end(), {"--threads", c.value});
      // Accepted values are checked in-process. Rejected ones need the binary, to see the exact
      // standard error text and the status.
      if (c.error == nullptr) {
        auto outcome = parse(args);
        ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << command[0] << " " << c.value;
        EXPECT_EQ(threads_of(std::get<Cli>(outcome)), std::stoul(c.value)) << command[0];
        continue;
      }
      args.insert(args.begin(), DRAVIK_BINARY);
      auto r = run_process(args);
      EXPECT_EQ(r.status, 2) << command[0] << " " << c.value;
      EXPECT_EQ(r.out, "");
      // 99999999 gets the same range message as 257, not a separate overflow error. The help hint
      // always follows the message.
      EXPECT_EQ(r.err, std::string(c.error) + "Run with --help for more information.\n")
          << command[0];
    }
  }
}

TEST(CommandLine, ProgressIsShownOrNotOnTheLongCommandsOnly) {
  const struct {
    std::vector<std::string> args;
    std::optional<bool> progress;
  } cases[] = {
      {{"verify", "a.dat"}, std::nullopt},
      {{"verify", "a.dat", "--progress"}, true},
      {{"unpack", "a.dat", "d", "--no-progress"}, false},
      {{"map", "a.dat", "-o", "m.png", "--no-progress", "--progress"}, true},
      {{"db", "a.dat", "-o", "w.sqlite", "--progress"}, true},
      {{"dump", "a.dat", "--table", "spells", "--no-progress"}, false},
  };
  // Absent flags give nullopt. When both flags appear, the last one wins, as in the map case.
  for (const auto& c : cases) {
    auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << c.args[0];
    EXPECT_EQ(std::get<Cli>(outcome).progress, c.progress) << c.args[0];
  }
  // meta takes no progress flag, so parsing ends with usage status 2 instead of a Cli.
  EXPECT_EQ(std::get<int>(parse({"meta", "a.dat", "--progress"})), 2);
}

TEST(CommandLine, PathsTakeAnyBytes) {
  auto outcome = parse({"meta", "a\xff.dat"});
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
  // The path keeps its bytes exactly, although the same \xff byte is refused as an id.
  EXPECT_EQ(std::get<Meta>(std::get<Cli>(outcome).command).path.native(), "a\xff.dat");
}

TEST(CommandLine, ListOptionsSplitAndAppend) {
  // Repeated options append, commas split a value into several items, and "+8" is read as 8.
  auto outcome = parse({"spell-export", "p.dat", "--schools", "war,life", "--fields", "name,school",
                        "--schools", "void", "--fields", "power", "--categories", "7,+8"});
  ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
  const auto& cmd = std::get<SpellExport>(std::get<Cli>(outcome).command);
  EXPECT_EQ(cmd.schools, (std::vector{dat::SpellExportSchool::War, dat::SpellExportSchool::Life,
                                      dat::SpellExportSchool::Void}));
  EXPECT_EQ(cmd.fields, (std::vector{dat::SpellExportField::Name, dat::SpellExportField::School,
                                     dat::SpellExportField::Power}));
  EXPECT_EQ(cmd.categories, (std::vector<std::uint32_t>{7, 8}));
  // Options left out keep their defaults: the Base preset, no output and no namespace.
  EXPECT_EQ(cmd.preset, dat::SpellExportPreset::Base);
  EXPECT_FALSE(cmd.output.has_value());
  EXPECT_FALSE(cmd.namespace_label.has_value());
}

TEST(CommandLine, FieldsOfEverySubcommand) {
  auto info = std::get<Info>(
      std::get<Cli>(parse({"info", "p.vra", " 0x10 ", "--namespace", "eor/cell"})).command);
  // The id is kept as written, spaces and 0x included; turning it into a number happens later, not
  // at parse time.
  EXPECT_EQ(info.id, " 0x10 ");
  EXPECT_EQ(info.namespace_label, "eor/cell");
  auto exp = std::get<Export>(std::get<Cli>(parse({"export", "p.dat", "5", "-o", "out.bin"})).command);
  EXPECT_EQ(exp.output, Path("out.bin"));
  auto lb = std::get<Landblock>(
      std::get<Cli>(parse({"landblock", "c.dat", "0xA9B40000", "--objects-jsonl"})).command);
  EXPECT_TRUE(lb.objects_jsonl);
  // -c sets compress; without it, compress stays false.
  auto pack = std::get<VraPack>(std::get<Cli>(parse({"vra-pack", "in", "out.vra", "-c"})).command);
  EXPECT_TRUE(pack.compress);
  auto plain = std::get<VraPack>(std::get<Cli>(parse({"vra-pack", "in", "out.vra"})).command);
  EXPECT_FALSE(plain.compress);
  auto find = std::get<WeenieFind>(std::get<Cli>(parse({"weenie-find", "p.dat", "123"})).command);
  EXPECT_EQ(find.wcid, "123");
  auto spells = std::get<SpellExport>(
      std::get<Cli>(parse({"spell-export", "p.dat", "--preset", "minimal", "--output", "o.json"}))
          .command);
  EXPECT_EQ(spells.preset, dat::SpellExportPreset::Minimal);
  EXPECT_EQ(spells.output, Path("o.json"));
  EXPECT_TRUE(std::get<List>(std::get<Cli>(parse({"list", "p.dat", "--jsonl"})).command).jsonl);
  EXPECT_FALSE(std::get<List>(std::get<Cli>(parse({"list", "p.dat"})).command).jsonl);
  EXPECT_TRUE(std::get<Meta>(std::get<Cli>(parse({"meta", "p.dat", "--json"})).command).json);
  EXPECT_TRUE(std::get<Info>(std::get<Cli>(parse({"info", "p.dat", "1", "--json"})).command).json);
  EXPECT_TRUE(
      std::get<Weenie>(std::get<Cli>(parse({"weenie", "p.dat", "1", "--json"})).command).json);
}

}  // namespace
}  // namespace vandrel::tools
