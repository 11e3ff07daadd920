// Golden tests of meta, list and info on DAT archives.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "vandrel/tools/commands.hpp"

namespace vandrel::tools {
namespace {

constexpr auto bytes = [](std::string_view s) { return testing::byte_vector(s); };

using testing::DatBuilder;
using testing::run_process;

class InspectTest : public ::testing::Test {
 protected:
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return run_process(args);
  }
  std::string path(const char* name) { return (dir_ / name).string(); }
  testing::TempDir dir_;
};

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
    DatBuilder(c.fields).add(0x06000001, "abc").add(0x0E000002, "de").write(path("a.dat"));
    auto r = run({"meta", path("a.dat")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("Loaded DAT provider with 2 files.\n--- Meta Information ---\n"
                                 "Provider:    DAT\nFile Count:  2\n") +
                         c.tail);
  }
}

TEST_F(InspectTest, ListSortsIdsAndPadsColumns) {
  DatBuilder::portal()
      .add(0x78000001, std::string(12345, 'p'))
      .add(0x06000001, "abc")
      .add_compressed(0x0E00000E, std::string(100, 's'))
      .write(path("p.dat"));
  auto r = run({"list", path("p.dat")});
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
  auto found = run({"info", path("c.dat"), "10"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out,
            "File ID: 0000000A\nType:    IndoorCell\nSize:    3\nOffset:  00000200\n"
            "Flags:   00000000\n");
  auto terrain = run({"info", path("c.dat"), "0xa9b4ffff", "--namespace", "ignored"});
  EXPECT_EQ(terrain.out.rfind("File ID: A9B4FFFF\nType:    Landblock (Terrain)\n", 0), 0u);
  auto absent = run({"info", path("c.dat"), "0x1234"});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.out, "File ID 00001234 not found.\n");
  auto bad = run({"info", path("c.dat"), "0x1G"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: invalid digit found in string\n");
}

TEST_F(InspectTest, OpenFailuresComeBeforeIdFailures) {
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

TEST_F(InspectTest, TruncatedHeaderReportsTheFramedError) {
  testing::write_file(path("short.dat"), std::string(0x142, '\0'));
  auto r = run({"meta", path("short.dat")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string head =
      "Error: Binary read error: \n ╺━━━━━━━━━━━━━━━━━━━━┅ Backtrace ┅━━━━━━━━━━━━━━━━━━━━╸\n\n"
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "           \x1b[1mWhile parsing field 'magic' in DatHeader\x1b[22m\x1b[22m\n"
      "     at libs/vandrel-dat/src/dat/dat_header.cpp:";
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_NE(r.err.find("\n\nCaused by:\n    \n     ╺━━━"), std::string::npos);
}

TEST(FormatTypeLabel, KnownCodesNameTheirType) {
  EXPECT_EQ(format_type_label(0), "Unknown (0x00000000)");
  EXPECT_EQ(format_type_label(7), "Unknown (0x00000007)");
  EXPECT_EQ(format_type_label(26), "Unknown (0x0000001A)");
  EXPECT_EQ(format_type_label(6), "Texture (DDS/JPG) (0x00000006)");
  EXPECT_EQ(format_type_label(0xFE01), std::string(dat::label(dat::DatFileType::Iteration)) +
                                           " (0x0000FE01)");
  EXPECT_EQ(format_type_label(0xFFFFFF01),
            std::string(dat::label(dat::DatFileType::MotionKinematics)) + " (0xFFFFFF01)");
}

class VraInspectTest : public InspectTest {
 protected:
  // Two namespaces; the portal texture is compressed, the rest stored as is.
  void SetUp() override {
    dat::VraWriter writer;
    ASSERT_TRUE(writer.add("eor/portal", 0x06000001, 6, bytes(std::string(4000, 't'))));
    ASSERT_TRUE(writer.add("eor/portal", 0x0A000001, 10, bytes("x")));
    ASSERT_TRUE(writer.add("eor/cell", 0xA9B4FFFF, 0xFE, bytes("terrain")));
    ASSERT_TRUE(std::move(writer).write(path("multi.vra")));
  }
};

TEST_F(VraInspectTest, Meta) {
  auto r = run({"meta", path("multi.vra")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto size = std::filesystem::file_size(path("multi.vra"));
  EXPECT_EQ(r.out, fmt::format("Loaded VRA provider with 3 files.\n--- Meta Information ---\n"
                               "Provider:    VRA\nFile Count:  3\nVersion:     2\n"
                               "Index Offs:  0x{:08X}\nMeta Size:   84\nNamespaces:  2\n"
                               "  eor/cell -> 1 entries\n  eor/portal -> 2 entries\n",
                               size - 180));

  ASSERT_TRUE(dat::VraWriter().write(path("empty.vra")));
  auto empty = run({"meta", path("empty.vra")});
  EXPECT_EQ(empty.out,
            "Loaded VRA provider with 0 files.\n--- Meta Information ---\nProvider:    VRA\n"
            "File Count:  0\nVersion:     2\nIndex Offs:  0x0000001C\nMeta Size:   4\n"
            "Namespaces:  0\n");
}

TEST_F(VraInspectTest, ListInIndexOrder) {
  auto r = run({"list", path("multi.vra")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "eor/cell:A9B4FFFF - Landblock (Terrain) (0x000000FE) - Size: 7          - Offset: "
            "00000018 - Flags: 00\n");
  EXPECT_NE(r.out.find("\neor/portal:06000001 - Texture (DDS/JPG) (0x00000006) - Size: 4000 "
                       "      - Offset: 0000001F - Flags: 01\neor/portal:0A000001 - "),
            std::string::npos);
}

TEST_F(VraInspectTest, Info) {
  auto r = run({"info", path("multi.vra"), "0x06000001", "--namespace", "eor/portal"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Namespace: eor/portal\nFile ID:   06000001\nType:      Texture (DDS/JPG) "
            "(0x00000006)\nSize:      4000\nOffset:    0000001F\nFlags:     01\n"
            "Pruned:    false\nCompressed:true\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"0x06000001"},
       "Error: Other error: VRA v2 archive contains multiple namespaces; explicit namespace "
       "lookup is required\n"},
      {{"0x06000002", "--namespace", "eor/portal"},
       "Error: File ID 06000002 not found in provider\n"},
      {{"1", "--namespace", std::string(33, 'n')},
       "Error: Invalid namespace: namespace label '" + std::string(33, 'n') +
           "' exceeds 32 bytes\n"},
  };
  for (const auto& f : failures) {
    std::vector<std::string> args{"info", path("multi.vra")};
    args.insert(args.end(), f.args.begin(), f.args.end());
    auto failed = run(args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, f.err);
  }
}

TEST_F(VraInspectTest, DamagedIndexEntryStopsAfterTheLinesBeforeIt) {
  testing::VraImage image;
  image.data = "ab";
  image.spans = {{"eor/portal", 0, 2}};
  image.entries = {{"eor/portal", 1, 6, 24, 1, 1, 0}, {"eor/\xC3", 2, 6, 25, 1, 1, 0}};
  testing::write_file(path("bad.vra"), image.build());
  auto list = run({"list", path("bad.vra")});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "eor/portal:00000001 - Texture (DDS/JPG) (0x00000006) - Size: 1          "
                      "- Offset: 00000018 - Flags: 00\n");
  EXPECT_EQ(list.err, "Error: Invalid namespace: namespace bytes are not valid UTF-8: "
                      "incomplete utf-8 byte sequence from index 4\n");
  auto meta = run({"meta", path("bad.vra")});
  EXPECT_EQ(meta.status, 1);
  EXPECT_EQ(meta.out.find("Namespaces:"), std::string::npos);
}

}  // namespace
}  // namespace vandrel::tools
