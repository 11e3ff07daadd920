// What the parser says to a command line it cannot run: the nearest command
// for a misspelt one, the list of commands otherwise, and what a value must
// look like.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

constexpr const char* kCommands =
    "  meta\n  list\n  info\n  export\n  spell-export\n  extract\n  weenie\n  weenie-find\n"
    "  landblock\n  landblock-objects-batch\n  vra-pack\n  unpack\n  verify\n  diff\n"
    "  convert\n  map\n  db\n  dump\n  mount\n  umount\n  serve\n";

TEST(UsageErrors, NameTheMistakeAndWhatWouldDo) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"lst", "a.dat"}, "unknown command 'lst'; did you mean 'list'?\n"},
      {{"verfy"}, "unknown command 'verfy'; did you mean 'verify'?\n"},
      {{"xyzzy"}, std::string("unknown command 'xyzzy'; the commands are:\n") + kCommands},
      {{"help", "nosuch"}, std::string("unknown command 'nosuch'; the commands are:\n") + kCommands},
      {{"unpack", "a.dat", "d", "--type", "zz"},
       "--type: invalid value 'zz': expected a decimal number or 0x followed by up to 8 hex "
       "digits\nRun with --help for more information.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{DRAVIK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = testing::run_process(argv);
    EXPECT_EQ(result.status, 2) << c.args[0];
    EXPECT_EQ(result.out, "") << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
}

}  // namespace
}  // namespace vandrel::tools
