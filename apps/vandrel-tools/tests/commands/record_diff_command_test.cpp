// diff --records over two small versions with one change of every kind:
// the exact lines, the JSON lines, an archive against itself and against
// its VRA conversion, and a damaged record.

#include <gtest/gtest.h>

#include <filesystem>

#include "vandrel/testing/process.hpp"
#include "vandrel/testing/record_versions.hpp"

namespace vandrel::tools {
namespace {

class RecordDiffCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Passing false then true to write_record_version writes the old and the new version into the
    // same directory. The tests then name the archives by relative path, such as old-portal.dat or
    // new-cell.dat.
    old_ = testing::write_record_version(dir_.path(), false);
    new_ = testing::write_record_version(dir_.path(), true);
  }
  // Puts the binary path in front of the arguments and runs the process in the fixture's
  // directory, so callers pass only the subcommand and can use bare archive names.
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, {}, dir_.path());
  }
  testing::TempDir dir_;
  testing::RecordVersion old_, new_;
};

// Each changed or added record gets one text line, followed by a single summary line that counts
// additions, removals and changes for weenies, spells, spell sets, landblocks and raw entries, in
// that order.
TEST_F(RecordDiffCommandTest, EveryKindOfChangeHasItsLine) {
  // Weenie 0x20 moved to another table unchanged: no line.
  const std::string portal_lines =
      "~ weenie 16 \"New\": int[19] 100 -> 120; -bool[3]; +float[7] 1.5; "
      "string[1] \"Old\" -> \"New\"\n"
      "+ weenie 64 \"Box\"\n"
      "~ spell 7 \"Flame Strike\": power 100 -> 120\n"
      "~ spell-set 10: tier[2] [3] -> [3, 7]\n"
      "~ eor/portal:06000001 (9 -> 9 bytes)\n"
      "~ eor/portal:0E000102 (7 -> 7 bytes)\n";
  // The portal pair covers weenies, spells, spell sets and raw entries. The cell pair, checked
  // below, covers only landblocks.
  auto portal = run({"diff", "--records", "old-portal.dat", "new-portal.dat"});
  EXPECT_EQ(portal.out, portal_lines +
                            "weenies: 1 added, 0 removed, 1 changed; "
                            "spells: 0 added, 0 removed, 1 changed; "
                            "spell sets: 0 added, 0 removed, 1 changed; "
                            "landblocks: 0 added, 0 removed, 0 changed; "
                            "entries: 0 added, 0 removed, 2 changed\n");
  EXPECT_EQ(portal.err, "");
  // An empty error stream with status 1 means that differences were found. It does not mean that
  // the run failed.
  EXPECT_EQ(portal.status, 1);

  // One landblock line can gather several changes, separated by "; ": a count of changed heights,
  // a field change on an existing object, and an added object with its id and position.
  auto cell = run({"diff", "--records", "old-cell.dat", "new-cell.dat"});
  EXPECT_EQ(cell.out,
            "~ landblock 0x0101: 1 height changed; object 0: x 12.5 -> 13; "
            "+object 2 0x01000012 at (4, 5, 6)\n"
            "~ landblock 0x0202: -object 1\n"
            "weenies: 0 added, 0 removed, 0 changed; spells: 0 added, 0 removed, 0 changed; "
            "spell sets: 0 added, 0 removed, 0 changed; "
            "landblocks: 0 added, 0 removed, 2 changed; entries: 0 added, 0 removed, 0 changed\n");
  EXPECT_EQ(cell.status, 1);
}

// Each text line has one JSON object with the same kind, key and change sign. Field changes list
// only the sides that exist, so a removed bool has just "old" and an added float has just "new".
TEST_F(RecordDiffCommandTest, JsonLinesGiveTheSameChangesInTheSameOrder) {
  auto portal = run({"diff", "--records", "--jsonl", "old-portal.dat", "new-portal.dat"});
  EXPECT_EQ(portal.out,
            R"({"kind":"weenie","key":16,"change":"~","name":"New","fields":[)"
            R"({"field":"int[19]","old":100,"new":120},{"field":"bool[3]","old":true},)"
            R"({"field":"float[7]","new":1.5},{"field":"string[1]","old":"Old","new":"New"}]})"
            "\n"
            R"({"kind":"weenie","key":64,"change":"+","name":"Box","fields":[]})"
            "\n"
            R"({"kind":"spell","key":7,"change":"~","name":"Flame Strike","fields":[)"
            R"({"field":"power","old":100,"new":120}]})"
            "\n"
            R"({"kind":"spell-set","key":10,"change":"~","fields":[)"
            R"({"field":"tier[2]","old":[3],"new":[3,7]}]})"
            "\n"
            R"({"kind":"entry","key":"eor/portal:06000001","change":"~","size":[9,9]})"
            "\n"
            R"({"kind":"entry","key":"eor/portal:0E000102","change":"~","size":[7,7]})"
            "\n");
  // Added or removed landblock objects appear in full here, including rotation and scale, where
  // the text line shows only the id and position. Heights and terrain words are given as counts.
  auto cell = run({"diff", "--records", "--jsonl", "old-cell.dat", "new-cell.dat"});
  EXPECT_EQ(cell.out,
            R"({"kind":"landblock","key":"0x0101","change":"~","heights":1,"terrain_words":0,)"
            R"("fields":[{"field":"object 0: x","old":12.5,"new":13},{"field":"object 2","new":)"
            R"({"id":"0x01000012","x":4,"y":5,"z":6,"qw":1,"qx":0,"qy":0,"qz":0,"scale":1.0}}]})"
            "\n"
            R"({"kind":"landblock","key":"0x0202","change":"~","heights":0,"terrain_words":0,)"
            R"("fields":[{"field":"object 1","old":)"
            R"({"id":"0x01000021","x":10,"y":11,"z":12,"qw":1,"qx":0,"qy":0,"qz":0,"scale":1.0}}]})"
            "\n");
  // Differences found still give status 1 when the output is JSON lines.
  EXPECT_EQ(portal.status, 1);
}

// Converting to VRA must not change any record. Comparing a DAT with its conversion, or an archive
// with itself, must print nothing and exit 0.
TEST_F(RecordDiffCommandTest, AnArchiveAgainstItselfOrItsConversionPrintsNothing) {
  ASSERT_EQ(run({"convert", "new-portal.dat", "-o", "portal.vra"}).status, 0);
  ASSERT_EQ(run({"convert", "new-cell.dat", "-o", "cell.vra"}).status, 0);
  ASSERT_EQ(run({"convert", "new-portal.dat", "new-cell.dat", "-o", "both.vra"}).status, 0);
  // In the last pair, --namespace eor/cell selects the cell namespace of the two-namespace archive
  // so it can be compared with a plain cell DAT.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"new-portal.dat", "new-portal.dat"},
           {"new-portal.dat", "portal.vra"},
           {"cell.vra", "new-cell.dat"},
           {"both.vra", "both.vra"},
           {"both.vra", "new-cell.dat", "--namespace", "eor/cell"}}) {
    // Puts the pair of archives into every failure message, so the failing combination can be
    // seen.
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::vector<std::string> command{"diff", "--records"};
    command.insert(command.end(), args.begin(), args.end());
    auto same = run(command);
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(same.status, 0);
  }
}

TEST_F(RecordDiffCommandTest, ADamagedRecordIsASkipAndFailsTheRun) {
  std::filesystem::create_directory(dir_.path() / "damaged");
  // The third argument true writes a version with a damaged record into its own subdirectory, next
  // to the intact versions.
  testing::write_record_version(dir_.path() / "damaged", true, true);
  auto damaged = run({"diff", "--records", "old-portal.dat", "damaged/new-portal.dat"});
  // The damaged table held weenies 0x20, 0x30 and 0x40: none is told as
  // added or removed, and the rest is compared.
  EXPECT_EQ(damaged.out,
            "~ weenie 16 \"New\": int[19] 100 -> 120; -bool[3]; +float[7] 1.5; "
            "string[1] \"Old\" -> \"New\"\n"
            "~ spell 7 \"Flame Strike\": power 100 -> 120\n"
            "~ spell-set 10: tier[2] [3] -> [3, 7]\n"
            "~ eor/portal:06000001 (9 -> 9 bytes)\n"
            "~ eor/portal:0E000102 (7 -> 7 bytes)\n"
            "weenies: 0 added, 0 removed, 1 changed; spells: 0 added, 0 removed, 1 changed; "
            "spell sets: 0 added, 0 removed, 1 changed; "
            "landblocks: 0 added, 0 removed, 0 changed; entries: 0 added, 0 removed, 2 changed\n");
  // Each unreadable record gives one "skip:" line, then a final count. The summary counts above
  // show that its weenies are left out of both sides, not reported as removed.
  EXPECT_EQ(damaged.err,
            "skip: 0x0E000101 WeenieTable unpack failed: Binary read error: failed to fill whole "
            "buffer\nError: records that could not be read: 1\n");
  // Status 1 comes from the unread record here, even though differences were printed too.
  EXPECT_EQ(damaged.status, 1);
}

TEST_F(RecordDiffCommandTest, OptionsOfRecordsAloneAreUsageErrorsWithoutIt) {
  // Status 2 marks a usage error: --jsonl and --namespace are accepted only together with
  // --records.
  EXPECT_EQ(run({"diff", "--jsonl", "old-cell.dat", "new-cell.dat"}).status, 2);
  EXPECT_EQ(run({"diff", "--namespace", "eor/cell", "old-cell.dat", "new-cell.dat"}).status, 2);
}

}  // namespace
}  // namespace vandrel::tools
