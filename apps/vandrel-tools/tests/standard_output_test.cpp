// Standard output that cannot be written (a full device, a closed descriptor)
// is an error report for every command family, never an abort or exit 0.

#include "io/standard_output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

using testing::StdoutTo;

// Builds cell.dat with a terrain record and a landblock info holding one object, plus an in/
// directory with one file to pack, so every command family has something to print or write.
class StandardOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dat::LandblockInfo info;
    info.id = testing::landblock_info_id(0xA9B4);
    info.objects = {testing::identity_stab(0x01000001, {1.0f, 2.0f, 3.0f})};
    testing::DatBuilder::cell()
        .add(testing::terrain_id(0xA9B4),
             testing::encode_cell_landblock(testing::sample_terrain(0xA9B4, true)))
        .add(info.id, testing::encode_landblock_info(info))
        .write(dir_ / "cell.dat");
    std::filesystem::create_directory(dir_ / "in");
    testing::write_file(dir_ / "in" / "01000001.6", "content");
  }
  testing::RunResult run(std::vector<std::string> args, StdoutTo to, std::string_view input = {}) {
    args.insert(args.begin(), DRAVIK_BINARY);
    // to picks where the child's descriptor 1 points: here either /dev/full or a closed
    // descriptor.
    return testing::run_process(args, input, dir_.path(), to);
  }
  testing::TempDir dir_;
};

TEST_F(StandardOutputTest, AFailedWriteIsReportedByEveryCommandFamily) {
  struct Case {
    std::vector<std::string> args;
    bool closed_too;  // a closed descriptor 1 may be taken by a file the command creates
  };
  const Case cases[] = {
      {{"meta", "cell.dat"}, true},
      {{"list", "cell.dat"}, true},
      {{"info", "cell.dat", "0xA9B4FFFF"}, true},
      {{"landblock", "cell.dat", "0xA9B4FFFF"}, true},
      {{"landblock", "cell.dat", "0xA9B4FFFF", "--objects-jsonl"}, true},
      {{"weenie-find", "cell.dat", "7"}, true},
      {{"export", "cell.dat", "0xA9B4FFFF", "-o", "out.bin"}, false},
      {{"extract", "cell.dat", "0xA9B4FFFF", "-o", "out.bin"}, false},
      {{"vra-pack", "in", "out.vra"}, false},
  };
  const std::pair<StdoutTo, std::string> targets[] = {
      {StdoutTo::DevFull, "No space left on device (os error 28)"},
      {StdoutTo::Closed, "Bad file descriptor (os error 9)"},
  };
  for (const Case& c : cases) {
    for (const auto& [to, cause] : targets) {
      // Commands that create a file are skipped with a closed descriptor 1, since their new file
      // could take that descriptor number.
      if (to == StdoutTo::Closed && !c.closed_too) continue;
      auto r = run(c.args, to);
      SCOPED_TRACE(c.args[0] + " " + cause);
      EXPECT_EQ(r.status, 1);
      // Every family gives the same wrapped report, with the system error as its only cause and
      // exit status 1.
      EXPECT_EQ(r.err, "Error: could not write standard output\n\nCaused by:\n    " + cause + "\n");
    }
  }
}

TEST_F(StandardOutputTest, TheBatchReportsALostOutputWithTheSystemErrorAlone) {
  auto full = run({"landblock-objects-batch", "cell.dat"}, StdoutTo::DevFull, "0xA9B4FFFF\n");
  EXPECT_EQ(full.status, 1);
  // The batch command prints the system error alone, without the "could not write standard output"
  // wrapper.
  EXPECT_EQ(full.err, "Error: No space left on device (os error 28)\n");
  auto closed = run({"landblock-objects-batch", "cell.dat"}, StdoutTo::Closed, "0xA9B4FFFF\n");
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "Error: Bad file descriptor (os error 9)\n");
}

TEST_F(StandardOutputTest, OutputReachesTheFileBeforeAnErrorLineAndIsKeptInOrder) {
  // Standard output and error share one file: the batch's object line comes
  // before the notice about the unparseable id that follows it.
  auto r = testing::run_process(
      {"/bin/sh", "-c", std::string(DRAVIK_BINARY) +
                            " landblock-objects-batch cell.dat > both.txt 2>&1"},
      "0xA9B4FFFF\nnonsense\n", dir_.path());
  EXPECT_EQ(r.status, 0);
  const std::string both = testing::read_file(dir_ / "both.txt");
  // The object line at offset 0 shows that standard output was written before the notice on
  // standard error.
  EXPECT_EQ(both.find("{\"lb\":\"0xA9B4\""), 0u) << both;
  EXPECT_NE(both.find("}\nskip: unparseable landblock id \"nonsense\"\n"), std::string::npos) << both;
}

TEST_F(StandardOutputTest, TheWriterKeepsTheFirstFailureAndDropsLaterOutput) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  StandardOutput out(full, false);
  // The format gives "00000001\n", which stays in the buffer and does not reach /dev/full yet.
  out.print("{:08X}\n", 1u);
  EXPECT_FALSE(out.error());  // still buffered
  EXPECT_FALSE(out.flush());
  ASSERT_TRUE(out.error());
  EXPECT_EQ(out.error()->text(), "No space left on device (os error 28)");
  // After the first failure, later output is dropped, flush keeps failing, and error() still holds
  // the first cause.
  out.print("later\n");
  EXPECT_FALSE(out.flush());
  ::close(full);
}

}  // namespace
}  // namespace vandrel::tools
