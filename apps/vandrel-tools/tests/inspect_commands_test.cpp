// Golden tests of meta, list and info on DAT archives.

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

using testing::DatBuilder;
using testing::run_process;

// Each test gets a fresh temporary directory in dir_, and run() puts the program's path in front
// of the arguments, so callers pass only the subcommand and its arguments.
class InspectTest : public ::testing::Test {
 protected:
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return run_process(args);
  }
  std::string path(const char* name) { return (dir_ / name).string(); }
  testing::TempDir dir_;
};

// The Namespace line depends on magic, block size and dataset together: 1024/1 gives eor/portal
// and 256/2 gives eor/cell, while 256/1, or 1024/1 under magic 0xBEEF, gives the unknown text.
TEST_F(InspectTest, MetaOnDatasetKinds) {
  const struct {
    testing::DatHeaderFields fields;
    const char* tail;
  } cases[] = {
      {{0x5442, 1024, 1},
       "Magic:       0x00005442\nBlock Size:  1024\nDataset:     1\nNamespace:   eor/portal\n"},
      {{0x5442, 256, 2},
       "Magic:       0x00005442\nBlock Size:  256\nDataset:     2\nNamespace:   eor/cell\n"},
      {{0x5442, 256, 1},
       "Magic:       0x00005442\nBlock Size:  256\nDataset:     1\n"
       "Namespace:   <unknown retail dataset>\n"},
      {{0xBEEF, 1024, 1},
       "Magic:       0x0000BEEF\nBlock Size:  1024\nDataset:     1\n"
       "Namespace:   <unknown retail dataset>\n"},
  };
  for (const auto& c : cases) {
    // Every case rewrites a.dat at the same path, so each run reads only that case's header.
    DatBuilder(c.fields).add(0x06000001, "abc").add(0x0E000002, "de").write(path("a.dat"));
    auto r = run({"meta", path("a.dat")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // File Count is 2 in every case, from the two entries added, whatever the header fields are.
    EXPECT_EQ(r.out, std::string("Loaded DAT provider with 2 files.\n--- Meta Information ---\n"
                                 "Provider:    DAT\nFile Count:  2\n") +
                         c.tail);
  }
}

TEST_F(InspectTest, ListSortsIdsAndPadsColumns) {
  // Entries are added out of id order and the listing must come back sorted. The compressed entry
  // lists Size 18 and Flags 1 rather than its 100 bytes of input.
  DatBuilder::portal()
      .add(0x78000001, std::string(12345, 'p'))
      .add(0x06000001, "abc")
      .add_compressed(0x0E00000E, std::string(100, 's'))
      .write(path("p.dat"));
  auto r = run({"list", path("p.dat")});
  // Worked offsets: the 12345-byte entry starts at 0x400 and ends at 0x3439, so the next starts at
  // the following 0x400 boundary, 0x3800. Its 3 bytes push the third entry to 0x3C00.
  EXPECT_EQ(r.status, 0);
  // Offsets come from the builder's layout: contents in the order added.
  EXPECT_EQ(r.out,
            "06000001 - Texture (DDS/JPG)         - Size: 3          - Offset: 00003800 - Flags: "
            "00000000\n"
            "0E00000E - Table                     - Size: 18         - Offset: 00003C00 - Flags: "
            "00000001\n"
            "78000001 - DatabaseProperties        - Size: 12345      - Offset: 00000400 - Flags: "
            "00000000\n");
}

TEST_F(InspectTest, InfoOnADat) {
  DatBuilder::cell().add(0x0000000A, "ten").add(0xA9B4FFFF, "t").write(path("c.dat"));
  // The id "10" is read as decimal, giving 0000000A. The terrain case is written "0xa9b4ffff" to
  // show that hex is read case-insensitively, and --namespace is accepted but does not affect a
  // DAT lookup.
  auto found = run({"info", path("c.dat"), "10"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out,
            "File ID: 0000000A\nType:    IndoorCell\nSize:    3\nOffset:  00000200\n"
            "Flags:   00000000\n");
  auto terrain = run({"info", path("c.dat"), "0xa9b4ffff", "--namespace", "ignored"});
  EXPECT_EQ(terrain.out.rfind("File ID: A9B4FFFF\nType:    Landblock (Terrain)\n", 0), 0u);
  // An absent id still exits 0 and reports on standard output. An unparsable id such as "0x1G"
  // exits 1 with the message only on standard error.
  auto absent = run({"info", path("c.dat"), "0x1234"});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.out, "File ID 00001234 not found.\n");
  auto bad = run({"info", path("c.dat"), "0x1G"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: invalid digit found in string\n");
}

TEST_F(InspectTest, OpenFailuresComeBeforeIdFailures) {
  // The id "zz" is invalid too, yet the error is about opening the file, so the archive is opened
  // before the id is parsed.
  auto r = run({"info", path("missing.dat"), "zz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Failed to open file at " + path("missing.dat") +
                       ": No such file or directory (os error 2)\n\nCaused by:\n"
                       "    No such file or directory (os error 2)\n");
  auto unknown = run({"meta", "nothing-here"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "Error: Could not open provider for \"nothing-here\". Expected .vra or .dat\n");
}

// 0x142 zero bytes cannot fill the header's fields. The framed message carries ANSI bold codes and
// a source location, so only the part before the line number is compared exactly.
TEST_F(InspectTest, TruncatedHeaderReportsTheFramedError) {
  testing::write_file(path("short.dat"), std::string(0x142, '\0'));
  auto r = run({"meta", path("short.dat")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string head =
      "Error: Binary read error: \n ╺━━━━━━━━━━━━━━━━━━━━┅ Backtrace ┅━━━━━━━━━━━━━━━━━━━━╸\n\n"
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "           \x1b[1mWhile parsing field 'magic' in DatHeader\x1b[22m\x1b[22m\n"
      "     at libs/vandrel-dat/src/dat_header.cpp:";
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_NE(r.err.find("\n\nCaused by:\n    \n     ╺━━━"), std::string::npos);
}

}  // namespace
}  // namespace vandrel::tools
