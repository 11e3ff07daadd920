// Golden tests of landblock, landblock --objects-jsonl and landblock-objects-batch.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::tools {
namespace {

using testing::byte_vector;

using testing::DatBuilder;
using testing::encode_cell_landblock;
using testing::encode_landblock_info;
using testing::identity_stab;
using testing::landblock_info_id;
using testing::run_process;
using testing::sample_terrain;
using testing::terrain_id;

const std::string kHeightmapReport =
    "Landblock ID:   A9B4FFFF\n"
    "Has Objects:     true\n"
    "Terrain Vertices: 81\n"
    "Height Vertices:  81\n"
    "\n"
    "Heightmap (9x9):\n"
    "  8  17  26  35  44  53  62  71  80 \n"
    "  7  16  25  34  43  52  61  70  79 \n"
    "  6  15  24  33  42  51  60  69  78 \n"
    "  5  14  23  32  41  50  59  68  77 \n"
    "  4  13  22  31  40  49  58  67  76 \n"
    "  3  12  21  30  39  48  57  66  75 \n"
    "  2  11  20  29  38  47  56  65  74 \n"
    "  1  10  19  28  37  46  55  64  73 \n"
    "  0   9  18  27  36  45  54  63  72 \n";

// Landblock 0xA9B4: two loose objects and two buildings.
// The terrain report of sample_terrain(L, has_objects) with step 1.
std::string heightmap_report(std::string_view id, bool has_objects) {
  // Starts from the golden report, whose cell in column i and printed row j (row 8 at the top)
  // holds i*9+j.
  std::string report = kHeightmapReport;
  // Overwrites the eight characters of the sample id in place, so heightmap_report("0102FFFF",
  // false) heads the report with "Landblock ID:   0102FFFF".
  report.replace(report.find("A9B4FFFF"), 8, id);
  // The first "true" in the report is the one on the Has Objects line, so only that flag changes.
  if (!has_objects) report.replace(report.find("true"), 4, "false");
  return report;
}

// The values are picked to test number formatting. The JSONL lines below print -0.0f as -0, 1e-7
// as 0.0000001 and 2.5e16 as 25000000000000000, while summary_a9b4 prints the building positions
// as 1e-5 and 2.5e16.
dat::LandblockInfo a9b4_info() {
  dat::LandblockInfo info;
  info.id = landblock_info_id(0xA9B4);
  // identity_stab gives qw 1 and qx, qy, qz 0 in the expected lines. The explicit frame is origin
  // then rotation in w, x, y, z order, as its qw and qz output shows.
  info.objects = {identity_stab(0x01000001, {1.0f, 0.5f, -0.0f}),
                  {0x01000002, {{100.0f, 0.1f, 1e-7f}, {0.70710677f, 0.0f, 0.0f, -0.70710677f}}}};
  // Only the model id and the frame of each building appear in the expected output. The remaining
  // building fields are encoded but never printed.
  info.buildings = {
      {0x01001234, {{10.0f, 20.25f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}}, 3, {{1, 2, 3, {4}}}},
      {0x01005678, {{-3.0f, 0.00001f, 2.5e16f}, {0.5f, 0.5f, 0.5f, 0.5f}}, 0, {}}};
  // No expected output below mentions the pack mask or the restriction table.
  info.pack_mask = 1;
  info.restriction_tables = dat::RestrictionTable{{{7, 8}}};
  return info;
}

// Each line omits its opening brace so that a caller can choose the prefix: "{" for the
// single-landblock form or "{\"lb\":\"0xA9B4\"," for the batch form. Loose objects come first,
// then buildings, and every line ends in "scale":1.0.
const std::string kA9B4Lines[] = {
    "\"id\":\"0x01000001\",\"x\":1,\"y\":0.5,\"z\":-0,\"qw\":1,\"qx\":0,\"qy\":0,\"qz\":0,"
    "\"scale\":1.0}\n",
    "\"id\":\"0x01000002\",\"x\":100,\"y\":0.1,\"z\":0.0000001,\"qw\":0.70710677,\"qx\":0,"
    "\"qy\":0,\"qz\":-0.70710677,\"scale\":1.0}\n",
    "\"id\":\"0x01001234\",\"x\":10,\"y\":20.25,\"z\":0,\"qw\":1,\"qx\":0,\"qy\":0,\"qz\":0,"
    "\"scale\":1.0}\n",
    "\"id\":\"0x01005678\",\"x\":-3,\"y\":0.00001,\"z\":25000000000000000,\"qw\":0.5,"
    "\"qx\":0.5,\"qy\":0.5,\"qz\":0.5,\"scale\":1.0}\n",
};

// Prefixes each of the four lines in turn, so a9b4_lines("{") is exactly what --objects-jsonl
// prints for 0xA9B4.
std::string a9b4_lines(std::string_view prefix) {
  std::string out;
  for (const auto& line : kA9B4Lines) out += std::string(prefix) + line;
  return out;
}

// An info record that ends inside its first object.
std::string truncated_info(std::uint16_t landblock) {
  dat::LandblockInfo info;
  info.id = landblock_info_id(landblock);
  info.objects = {identity_stab(1, {})};
  // Keeps only the first 20 bytes of a one-object record. Decoding then fails inside the objects
  // field, the failure the tests expect as "While parsing field 'objects'".
  return encode_landblock_info(info).substr(0, 20);
}

// Ten objects: a two-block chain at block size 256.
std::string two_block_info(std::uint16_t landblock) {
  dat::LandblockInfo info;
  info.id = landblock_info_id(landblock);
  // Ten objects with ids 0 to 9, all at the origin, so the encoded record needs more than one
  // block.
  for (std::uint32_t k = 0; k < 10; ++k) info.objects.push_back(identity_stab(k, {}));
  return encode_landblock_info(info);
}

// Writes a fresh cell DAT into a temporary directory before each test. Every test runs the tool
// against that file as a separate process.
class LandblockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Holds one healthy landblock, one with terrain only, one without buildings, and three damaged
    // ones.
    DatBuilder cell = DatBuilder::cell();
    // 0xA9B4: terrain, a separate terrain record at 0xA9B40123, and objects.
    cell.add(terrain_id(0xA9B4), encode_cell_landblock(sample_terrain(0xA9B4, true)));
    // A third argument of 2 doubles every height: the 0xA9B40123 report shows 2*(i*9+j). Has
    // Objects is false here.
    auto indoor = sample_terrain(0xA9B4, false, 2);
    // The record's own id is set to the key it is stored under, and the report prints that id,
    // A9B40123.
    indoor.id = 0xA9B40123;
    cell.add(0xA9B40123, encode_cell_landblock(indoor));
    // The expected output shows the id scheme: the info record is keyed A9B4FFFE and the terrain
    // record A9B4FFFF.
    cell.add(landblock_info_id(0xA9B4), encode_landblock_info(a9b4_info()));
    // 0x0102: terrain only.
    cell.add(terrain_id(0x0102), encode_cell_landblock(sample_terrain(0x0102, false)));
    // 0x0203: three objects, no buildings.
    dat::LandblockInfo three;
    three.id = landblock_info_id(0x0203);
    for (std::uint32_t k = 1; k <= 3; ++k) three.objects.push_back(identity_stab(k, {}));
    cell.add(terrain_id(0x0203), encode_cell_landblock(sample_terrain(0x0203, true)));
    cell.add(landblock_info_id(0x0203), encode_landblock_info(three));
    // 0x0304: objects that do not decode; 0x0405: a short terrain record.
    cell.add(terrain_id(0x0304), encode_cell_landblock(sample_terrain(0x0304, true)));
    cell.add(landblock_info_id(0x0304), truncated_info(0x0304));
    // Cutting the terrain record to 250 bytes leaves too few bytes for the height field.
    cell.add(terrain_id(0x0405), encode_cell_landblock(sample_terrain(0x0405, true)).substr(0, 250));
    // 0x0506: an objects entry whose block chain leads past the end of the file.
    cell.add(terrain_id(0x0506), encode_cell_landblock(sample_terrain(0x0506, true)));
    cell.add(landblock_info_id(0x0506), two_block_info(0x0506));
    // The image must be built first so that the builder's file_offsets can locate the 0x0506 info
    // entry for patching.
    testing::BuiltDat built = cell.build();
    // Overwrites a u32 at the offset recorded for the 0x0506 info entry. After this its block
    // chain leads past the end of the file, so the fetch fails with an IO error instead of a
    // decode error.
    testing::put_u32(built.image, built.file_offsets.at(landblock_info_id(0x0506)), 0x7FFFFF00);
    testing::write_file(path(), built.image);
  }

  // Prepends the tool binary to args. input becomes the child's standard input and is empty by
  // default.
  testing::RunResult run(std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return run_process(args, input);
  }
  std::string path() const { return (dir_ / "cell.dat").string(); }

  testing::TempDir dir_;
};

// The tail printed after the heightmap when a landblock has an info record, listing each
// building's model id and position.
std::string summary_a9b4() {
  return "\nLandblock Info (A9B4FFFE):\n"
         "Objects:   2\n"
         "Buildings: 2\n"
         "  Building model: 01001234 at Vector3 { x: 10.0, y: 20.25, z: 0.0 }\n"
         "  Building model: 01005678 at Vector3 { x: -3.0, y: 1e-5, z: 2.5e16 }\n";
}

// The decimal form equals 0xA9B4FFFF: 43444*65536 + 65535 = 2847211519. Surrounding spaces and
// lower-case hex are accepted too.
TEST_F(LandblockTest, ReportOfTerrainAndBuildings) {
  // Base ids and terrain ids name the same landblock.
  for (const char* id : {"0xA9B40000", "0xA9B4FFFF", " 0xa9b4ffff ", "2847211519"}) {
    auto r = run({"landblock", path(), id});
    EXPECT_EQ(r.status, 0) << id;
    EXPECT_EQ(r.err, "") << id;
    EXPECT_EQ(r.out, kHeightmapReport + summary_a9b4()) << id;
  }
}

TEST_F(LandblockTest, IdWithALowWordReadsThatTerrainFile) {
  // A DAT archive ignores --namespace. The low word 0123 picks that terrain record, while the info
  // summary still comes from landblock 0xA9B4.
  auto r = run({"landblock", path(), "0xA9B40123", "--namespace", "ignored/by/dat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Landblock ID:   A9B40123\n"
            "Has Objects:     false\n"
            "Terrain Vertices: 81\n"
            "Height Vertices:  81\n"
            "\n"
            "Heightmap (9x9):\n"
            " 16  34  52  70  88 106 124 142 160 \n"
            " 14  32  50  68  86 104 122 140 158 \n"
            " 12  30  48  66  84 102 120 138 156 \n"
            " 10  28  46  64  82 100 118 136 154 \n"
            "  8  26  44  62  80  98 116 134 152 \n"
            "  6  24  42  60  78  96 114 132 150 \n"
            "  4  22  40  58  76  94 112 130 148 \n"
            "  2  20  38  56  74  92 110 128 146 \n"
            "  0  18  36  54  72  90 108 126 144 \n" +
                summary_a9b4());
}

TEST_F(LandblockTest, SummaryWithoutBuildingsAndLandblockWithoutObjects) {
  auto three = run({"landblock", path(), "0x02030000"});
  EXPECT_EQ(three.status, 0);
  const std::string tail = "\nLandblock Info (0203FFFE):\nObjects:   3\nBuildings: 0\n";
  ASSERT_GE(three.out.size(), tail.size());
  // Only the tail is compared, because the heightmap part is already covered by other tests.
  EXPECT_EQ(three.out.substr(three.out.size() - tail.size()), tail);

  auto none = run({"landblock", path(), "0x0102FFFF"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "");
  // Without an info record, the report has no summary and prints Has Objects false.
  EXPECT_EQ(none.out, heightmap_report("0102FFFF", false));

  auto none_jsonl = run({"landblock", path(), "0x0102", "--objects-jsonl"});
  EXPECT_EQ(none_jsonl.status, 0);
  // With --objects-jsonl, a landblock without objects prints nothing and still exits with 0.
  EXPECT_EQ(none_jsonl.out, "");
  EXPECT_EQ(none_jsonl.err, "");
}

TEST_F(LandblockTest, ObjectLinesListObjectsThenBuildings) {
  // The low word of the id does not matter for objects. Both ids give the same four lines with no
  // "lb" field.
  for (const char* id : {"0xA9B40000", "0xA9B40123"}) {
    auto r = run({"landblock", path(), id, "--objects-jsonl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, a9b4_lines("{")) << id;
  }
}

TEST_F(LandblockTest, FailuresOfTheSingleLandblockForms) {
  const std::string io_error =
      "Error: IO error: failed to fill whole buffer\n\nCaused by:\n    failed to fill whole buffer\n";
  // Each case gives the arguments that follow the archive path, the exact standard output, and
  // then either an exact stderr or a needle. A non-null needle switches to the framed-read-error
  // checks.
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;     // exact, unless a context is named below
    const char* needle;  // a context the framed read error must name
  } cases[] = {
      {{"0x77770000"}, "", "Error: File ID 7777FFFF not found in provider\n", nullptr},
      {{"0x77770000", "--objects-jsonl"}, "", "", nullptr},
      {{"zz"}, "", "Error: invalid digit found in string\n", nullptr},
      {{"0x", "--objects-jsonl"}, "", "Error: cannot parse integer from empty string\n", nullptr},
      {{"0x04050000"}, "", "", "While parsing field 'height' in CellLandblock"},
      // The terrain report stays on standard output when the objects fail.
      {{"0x03040000"}, heightmap_report("0304FFFF", true), "",
       "While parsing field 'objects' in LandblockInfo"},
      {{"0x03040000", "--objects-jsonl"}, "", "", "While parsing field 'objects' in LandblockInfo"},
      // A damaged objects entry is reported, not taken for a landblock without objects.
      {{"0x05060000"}, heightmap_report("0506FFFF", true), io_error, nullptr},
      {{"0x05060000", "--objects-jsonl"}, "", io_error, nullptr},
  };
  // Every case runs against the same archive, so the cases cannot affect one another.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"landblock", path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    // The label names a case by its first one or two arguments so that a failing expectation shows
    // which case it was.
    const std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.out, c.out) << label;
    if (c.needle) {
      EXPECT_EQ(r.status, 1) << label;
      // rfind with position 0 can match only at the start, so this checks that the error begins
      // with the framed read error.
      EXPECT_EQ(r.err.rfind("Error: Binary read error: \n", 0), 0u) << label;
      EXPECT_NE(r.err.find(c.needle), std::string::npos) << label;
    } else {
      // A case with an empty err must succeed; any other case must exit with 1.
      EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << label;
      EXPECT_EQ(r.err, c.err) << label;
    }
  }
  // A short height block has a cause of its own.
  auto short_terrain = run({"landblock", path(), "0x04050000"});
  // The 0x0405 case above checks only the needle, so its underlying cause is checked separately
  // here.
  EXPECT_NE(short_terrain.err.find("Error: not enough bytes in reader"), std::string::npos);
}

TEST_F(LandblockTest, BatchStreamsObjectsAndReportsSkips) {
  // Covers blank lines, whitespace-only lines, trailing tab and CR, a decimal id, and a final line
  // without a newline. A short id such as 0x0506 is taken as a whole u32, so its landblock is the
  // high word, 0x0000.
  const std::string input =
      "0xA9B40123\n"   // any low word: objects of 0xA9B4
      "\n"
      "   \n"
      "zz\n"
      "0x01020000\n"   // no objects file: skipped silently
      "0x0304FFFF\n"   // objects that do not decode
      "0x0506\t\r\n"  // landblock 0x0000: absent, silently
      "0x05060000\n"   // a damaged objects entry
      " 131268608 \r\n"  // 0x07D30000: absent, silently
      "0x02030000";     // the last line may lack its newline
  auto r = run({"landblock-objects-batch", path()}, input);
  // The run goes on past landblocks that cannot be read, then fails.
  EXPECT_EQ(r.status, 1);
  std::string three;
  // Landblock 0x0203's objects have ids 1 to 3 at the origin with identity rotation. In the format
  // string, doubled braces are literal braces.
  for (int k = 1; k <= 3; ++k) {
    three += fmt::format(
        "{{\"lb\":\"0x0203\",\"id\":\"0x{:08X}\",\"x\":0,\"y\":0,\"z\":0,\"qw\":1,"
        "\"qx\":0,\"qy\":0,\"qz\":0,\"scale\":1.0}}\n",
        k);
  }
  EXPECT_EQ(r.out, a9b4_lines("{\"lb\":\"0xA9B4\",") + three);
  // Unpacking the same truncated bytes here yields the exact message the tool must print, without
  // writing it into the test.
  auto unpack_error = dat::LandblockInfo::unpack(dat::as_bytes(truncated_info(0x0304)));
  ASSERT_FALSE(unpack_error);
  EXPECT_EQ(r.err, "skip: unparseable landblock id \"zz\"\n"
                   "skip: 0x0304 LandblockInfo unpack failed: " +
                       unpack_error.error().message() +
                       "\n"
                       "skip: 0x0506 LandblockInfo fetch failed: IO error: failed to fill whole "
                       "buffer\n"
                       "Error: landblocks that could not be read: 2\n");
}

// Sends 600 ids, two spellings of 0xA9B4 alternating, which produce 2400 output lines.
TEST_F(LandblockTest, BatchOutputCrossesItsBufferIntact) {
  std::string input;
  for (int k = 0; k < 300; ++k) input += "0xA9B40000\n0xa9b4ffff\n";
  auto r = run({"landblock-objects-batch", path()}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string one = a9b4_lines("{\"lb\":\"0xA9B4\",");
  std::string expected;
  for (int k = 0; k < 600; ++k) expected += one;
  // The sizes are compared first for a short failure message. EXPECT_TRUE on the comparison then
  // avoids printing two huge strings.
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
}

TEST_F(LandblockTest, BatchEndsAtInvalidUtf8AfterFlushingItsOutput) {
  // The \xff on the third line makes that line invalid UTF-8. The 0x0203 line after it is never
  // processed.
  auto r = run({"landblock-objects-batch", path()}, "0xA9B40000\nzz\n0x02\xff\n0x02030000\n");
  EXPECT_EQ(r.status, 1);
  // Lines already produced before the bad byte still reach standard output, but the run ends with
  // no count line.
  EXPECT_EQ(r.out, a9b4_lines("{\"lb\":\"0xA9B4\","));
  EXPECT_EQ(r.err,
            "skip: unparseable landblock id \"zz\"\nError: stream did not contain valid UTF-8\n");
}

// Many ids, good and bad mixed, with standard error sent into the same pipe as
// standard output: every notice follows the lines of the ids before it, over
// the whole run, and invalid UTF-8 far into the input ends the run after
// exactly the lines before it.
TEST_F(LandblockTest, BatchKeepsNoticesInPlaceAcrossALongInput) {
  auto unpack_error = dat::LandblockInfo::unpack(dat::as_bytes(truncated_info(0x0304)));
  ASSERT_FALSE(unpack_error);
  const std::string a9b4 = a9b4_lines("{\"lb\":\"0xA9B4\",");
  std::string input;
  std::string expected;
  int unreadable = 0;
  // The conditions are tested in order. For example, k=5 gives "z5", k=11 gives 0x0304 (11 % 61 is
  // not 5), k=0 gives an absent id and k=1 gives 0xA9B4.
  for (int k = 0; k < 1500; ++k) {
    if (k % 61 == 5) {
      input += fmt::format("z{}\n", k);
      expected += fmt::format("skip: unparseable landblock id \"z{}\"\n", k);
    } else if (k % 97 == 11) {
      input += "0x0304FFFF\n";
      expected += "skip: 0x0304 LandblockInfo unpack failed: " + unpack_error.error().message() + "\n";
      ++unreadable;
    } else if (k % 3 == 0) {
      input += "0x01020000\n";  // absent, silently
    } else {
      input += "0xA9B40000\n";
      expected += a9b4;
    }
  }
  // exec replaces the shell with the tool, with "$0" as the binary and "$1" as the archive. 2>&1
  // puts both streams in one pipe, so r.out shows their true interleaving.
  const std::string script = "exec \"$0\" landblock-objects-batch \"$1\" 2>&1";
  auto r = run_process({"/bin/sh", "-c", script, DRAVIK_BINARY, path()}, input);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out ==
              expected + fmt::format("Error: landblocks that could not be read: {}\n", unreadable));

  // k=1225 is an unparseable-id line because 1225 % 61 == 5. Inserting the invalid byte just
  // before it ends the run there.
  const std::size_t cut = input.find("z1225\n");
  ASSERT_NE(cut, std::string::npos);
  auto ended = run_process({"/bin/sh", "-c", script, DRAVIK_BINARY, path()},
                           input.substr(0, cut) + "\xff\n" + input.substr(cut));
  EXPECT_EQ(ended.status, 1);
  // Everything before z1225's notice must appear, and z1225's own notice must not, since the run
  // stops at the invalid line.
  const std::size_t kept = expected.find("skip: unparseable landblock id \"z1225\"");
  ASSERT_NE(kept, std::string::npos);
  EXPECT_TRUE(ended.out == expected.substr(0, kept) + "Error: stream did not contain valid UTF-8\n");
}

TEST_F(LandblockTest, BatchWithoutInputOrArchive) {
  // Empty standard input means no ids, so nothing is printed and the run succeeds.
  auto empty = run({"landblock-objects-batch", path()});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");
  // Opening the archive fails before any id is read, and the error carries a "Caused by" chain.
  auto missing = run({"landblock-objects-batch", (dir_ / "none.dat").string()}, "0xA9B4\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Failed to open file at " + (dir_ / "none.dat").string() +
                             ": No such file or directory (os error 2)\n\nCaused by:\n"
                             "    No such file or directory (os error 2)\n");
}

// Runs a shell script with "$0" the tool and "$1" the archive.
testing::RunResult run_script(const std::string& script, const std::string& archive) {
  // Unlike run, no input is passed, so the shell script sets up standard input itself.
  return run_process({"/bin/sh", "-c", script, DRAVIK_BINARY, archive});
}

TEST_F(LandblockTest, BatchReadsAnOverLongLineInBoundedMemory) {
#ifdef __SANITIZE_ADDRESS__
  // ulimit -v would also cap the shadow memory AddressSanitizer reserves, so the test cannot run
  // under it.
  GTEST_SKIP() << "an address-space limit does not suit AddressSanitizer's shadow memory";
#endif
  // 300 MB without a newline, under a 128 MB address-space limit.
  auto r = run_script(
      "ulimit -v 131072; { head -c 300000000 /dev/zero; printf '\\n0xA9B40000\\n'; } | "
      "exec \"$0\" landblock-objects-batch \"$1\"",
      path());
  // A skipped line that is too long only produces a notice, so the id on the next line is still
  // read and the run exits with 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, a9b4_lines("{\"lb\":\"0xA9B4\","));
  std::string shown;
  // The notice shows each NUL byte as the two characters backslash and zero, and keeps only the
  // first 32 bytes of the 1048576-byte limit.
  for (int k = 0; k < 32; ++k) shown += "\\0";
  EXPECT_EQ(r.err, "skip: unparseable landblock id \"" + shown +
                       "\" (a line longer than 1048576 bytes, shortened to its first 32)\n");
}

TEST_F(LandblockTest, BatchWithStandardInputClosedReadsNoIds) {
  // The archive must not be opened on descriptor 0 and read as the id list.
  auto r = run_script("exec \"$0\" landblock-objects-batch \"$1\" <&-", path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The same landblock's objects in a packed archive that holds two namespaces.
class PackedLandblockTest : public LandblockTest {
 protected:
  // This replaces LandblockTest::SetUp, so no cell.dat is written. Only dir_ is shared with the
  // base fixture.
  void SetUp() override {
    dat::VraWriter writer;
    for (const char* label : {"eor/cell", "eor/other"}) {
      // Both namespaces get identical data: terrain with type 0xFE and info with type 0xFF. Any
      // namespace that is chosen therefore gives the same objects.
      ASSERT_TRUE(writer.add(label, terrain_id(0xA9B4), 0xFE,
                             byte_vector(encode_cell_landblock(sample_terrain(0xA9B4, true)))));
      ASSERT_TRUE(writer.add(label, landblock_info_id(0xA9B4), 0xFF,
                             byte_vector(encode_landblock_info(a9b4_info()))));
    }
    // write is called on an rvalue, so the writer is used up by it.
    ASSERT_TRUE(std::move(writer).write(dir_ / "multi.vra"));
  }
  std::string vra() const { return (dir_ / "multi.vra").string(); }
};

TEST_F(PackedLandblockTest, NamespaceGivenFindsTheObjects) {
  auto r = run({"landblock", vra(), "0xA9B40000", "--objects-jsonl", "--namespace", "eor/cell"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, a9b4_lines("{"));
  // The batch form takes --namespace too. 0x0102 is absent from both namespaces and is skipped
  // silently.
  auto batch = run({"landblock-objects-batch", vra(), "--namespace", "eor/other"},
                   "0xA9B40000\n0x01020000\n");
  EXPECT_EQ(batch.status, 0);
  EXPECT_EQ(batch.out, a9b4_lines("{\"lb\":\"0xA9B4\","));
  EXPECT_EQ(batch.err, "");
}

TEST_F(PackedLandblockTest, NamespaceFailuresAreReportedNotSilent) {
  // Without --namespace, an archive with two namespaces is an error and is never resolved
  // silently.
  const std::string multi =
      "Error: Other error: VRA v2 archive contains multiple namespaces; explicit namespace "
      "lookup is required\n";
  // A label of 33 characters is one byte over the 32-byte limit.
  const std::string too_long = "Error: Invalid namespace: namespace label '" +
                               std::string(33, 'n') + "' exceeds 32 bytes\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"landblock", vra(), "0xA9B40000", "--objects-jsonl"}, multi},
      {{"landblock", vra(), "0xA9B40000", "--objects-jsonl", "--namespace", std::string(33, 'n')},
       too_long},
      {{"landblock", vra(), "0xA9B40000"}, multi},
      {{"landblock-objects-batch", vra()}, multi},
      {{"landblock-objects-batch", vra(), "--namespace", std::string(33, 'n')}, too_long},
  };
  for (const auto& c : cases) {
    // Every case receives the same standard input, which only the batch cases read. Every case
    // must fail before printing anything, including the report form.
    auto r = run(c.args, "0xA9B40000\n");
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(PackedLandblockTest, BatchSkipsADamagedEntryAndGoesOn) {
  const std::string info = encode_landblock_info(a9b4_info());
  const auto n = static_cast<std::uint32_t>(info.size());
  testing::VraImage image;
  // The 11 bytes "not a frame" follow the encoded info bytes, so an entry pointing at them cannot
  // be read back.
  image.data = info + "not a frame";
  image.spans = {{"eor/cell", 0, 2}};
  // The 0xA9B4 entry covers n bytes at offset 24. The 0x0102 entry starts n bytes further on, at
  // the 11 bytes of "not a frame", so only its fetch fails.
  image.entries = {{"eor/cell", landblock_info_id(0x0102), 0xFF, 24 + n, 50, 11, 1},
                   {"eor/cell", landblock_info_id(0xA9B4), 0xFF, 24, n, n, 0}};
  testing::write_file(dir_ / "damaged.vra", image.build());
  auto r = run({"landblock-objects-batch", (dir_ / "damaged.vra").string()},
               "0x01020000\n0xA9B40000\n");
  // One fetch failure is counted and the run fails, yet 0xA9B4, listed after the damaged entry, is
  // still streamed.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, a9b4_lines("{\"lb\":\"0xA9B4\","));
  EXPECT_EQ(r.err, "skip: 0x0102 LandblockInfo fetch failed: Failed to recover compressed file "
                   "0102FFFE\n"
                   "Error: landblocks that could not be read: 1\n");
}

}  // namespace
}  // namespace vandrel::tools
