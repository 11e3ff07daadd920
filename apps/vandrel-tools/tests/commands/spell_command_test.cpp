// Golden tests of spell-export on DAT archives holding a synthetic spell table.

#include <gtest/gtest.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/spell_table_builder.hpp"

namespace vandrel::tools {
namespace {

using testing::DatBuilder;
using testing::read_file;
using testing::run_process;
using testing::SpellFields;
using testing::SpellTableBuilder;

// Id of the spell table entry, used in both the DAT and the VRA. It also appears as 0E00000E in
// the not-found error below.
constexpr std::uint32_t kSpellTableId = 0x0E00000E;

// Builds a table image with file id 77 and two spells. Bolt sets every field. Heal leaves most
// fields at their defaults, which the golden text shows as zeros, an empty description, eight zero
// components and formula_version 1.
std::string two_spells() {
  SpellFields bolt;
  bolt.name = "Bolt \"I\"";
  bolt.description = "Hits\nhard \x80";  // windows-1252: the euro sign
  bolt.school = 1;
  bolt.category = 3;
  bolt.bitfield = 17;
  bolt.base_mana = 10;
  bolt.base_range_constant = 2.0f;
  bolt.base_range_mod = 0.1f;
  bolt.power = 25;
  bolt.raw_components = {1, 2, 3, 4, 5, 6, 7, 8};
  bolt.mana_mod = 4;
  bolt.formula_version = 2;
  bolt.meta_spell_type = 12;
  SpellFields heal;
  heal.name = "Heal";
  heal.school = 2;
  heal.category = 4;
  // 1e20f is not exact as a float. Widened to double, it prints as 1.0000000200408773e+20, just as
  // 0.1f prints as 0.10000000149011612.
  heal.base_range_mod = 1e20f;
  heal.meta_spell_type = 7;
  return SpellTableBuilder(77).add_spell(9, bolt).add_spell(10, heal).image();
}

// Golden output: the "fields" list keeps a fixed order, while the keys inside each spell come out
// alphabetically. Spell ids are string keys. meta_spell_type is set in the table but is never
// exported.
const char* const kAllFields =
    "{\n"
    "  \"fileId\": 77,\n"
    "  \"fields\": [\n"
    "    \"name\",\n"
    "    \"description\",\n"
    "    \"school\",\n"
    "    \"category\",\n"
    "    \"bitfield\",\n"
    "    \"base_mana\",\n"
    "    \"base_range_constant\",\n"
    "    \"base_range_mod\",\n"
    "    \"power\",\n"
    "    \"raw_components\",\n"
    "    \"mana_mod\",\n"
    "    \"formula_version\"\n"
    "  ],\n"
    "  \"spells\": {\n"
    "    \"9\": {\n"
    "      \"base_mana\": 10,\n"
    "      \"base_range_constant\": 2.0,\n"
    "      \"base_range_mod\": 0.10000000149011612,\n"
    "      \"bitfield\": 17,\n"
    "      \"category\": 3,\n"
    "      \"description\": \"Hits\\nhard \u20ac\",\n"
    "      \"formula_version\": 2,\n"
    "      \"mana_mod\": 4,\n"
    "      \"name\": \"Bolt \\\"I\\\"\",\n"
    "      \"power\": 25,\n"
    "      \"raw_components\": [\n"
    "        1,\n"
    "        2,\n"
    "        3,\n"
    "        4,\n"
    "        5,\n"
    "        6,\n"
    "        7,\n"
    "        8\n"
    "      ],\n"
    "      \"school\": 1\n"
    "    },\n"
    "    \"10\": {\n"
    "      \"base_mana\": 0,\n"
    "      \"base_range_constant\": 0.0,\n"
    "      \"base_range_mod\": 1.0000000200408773e+20,\n"
    "      \"bitfield\": 0,\n"
    "      \"category\": 4,\n"
    "      \"description\": \"\",\n"
    "      \"formula_version\": 1,\n"
    "      \"mana_mod\": 0,\n"
    "      \"name\": \"Heal\",\n"
    "      \"power\": 0,\n"
    "      \"raw_components\": [\n"
    "        0,\n"
    "        0,\n"
    "        0,\n"
    "        0,\n"
    "        0,\n"
    "        0,\n"
    "        0,\n"
    "        0\n"
    "      ],\n"
    "      \"school\": 2\n"
    "    }\n"
    "  }\n"
    "}\n";

class SpellCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The archive holds a plain entry besides the compressed spell table, so the table has to be
    // found by its id.
    DatBuilder::portal()
        .add(0x06000001, "texture")
        .add_compressed(kSpellTableId, two_spells())
        .write(dir_ / "portal.dat");
  }
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return run_process(args, {}, dir_.path());
  }
  testing::TempDir dir_;
};

TEST_F(SpellCommandTest, PrintsEverySpellWithAllFields) {
  auto r = run({"spell-export", "portal.dat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kAllFields);
  // A DAT archive ignores the namespace.
  EXPECT_EQ(run({"spell-export", "portal.dat", "--namespace", "eor/cell"}).out, kAllFields);
}

// The same table image goes into a VRA. Adding a second namespace, eor/cell, means that without
// --namespace the lookup cannot choose one and fails.
TEST_F(SpellCommandTest, ReadsTheTableFromAPackedArchive) {
  const std::string table = two_spells();
  auto content = std::as_bytes(std::span<const char>(table.data(), table.size()));
  dat::VraWriter writer;
  ASSERT_TRUE(writer.add("eor/portal", kSpellTableId, 0x0E, {content.begin(), content.end()}));
  ASSERT_TRUE(writer.add("eor/cell", 1, 0, {}));
  ASSERT_TRUE(std::move(writer).write(dir_ / "pack.vra"));
  auto r = run({"spell-export", "pack.vra", "--namespace", "eor/portal"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kAllFields);
  auto ambiguous = run({"spell-export", "pack.vra"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.out, "");
  EXPECT_NE(ambiguous.err.find("explicit namespace lookup is required"), std::string::npos);
}

TEST_F(SpellCommandTest, AppliesFiltersAndFieldsFromTheCommandLine) {
  // The output shows that war selects school 1, life selects school 2, and void selects nothing.
  // Duplicate --fields names are kept once, in the order given. Repeated --categories accumulate.
  // The minimal preset keeps 8 fields.
  const struct {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{"--schools", "creature,life", "--fields", "power,name,power"},
       "{\n  \"fileId\": 77,\n  \"fields\": [\n    \"power\",\n    \"name\"\n  ],\n"
       "  \"spells\": {\n    \"10\": {\n      \"name\": \"Heal\",\n      \"power\": 0\n    }\n"
       "  }\n}\n"},
      {{"--categories", "5", "--categories", "3", "--preset", "minimal"},
       "{\n  \"fileId\": 77,\n  \"fields\": [\n    \"name\",\n    \"description\",\n"
       "    \"school\",\n    \"category\",\n    \"bitfield\",\n    \"base_range_constant\",\n"
       "    \"base_range_mod\",\n    \"power\"\n  ],\n  \"spells\": {\n    \"9\": {\n"
       "      \"base_range_constant\": 2.0,\n      \"base_range_mod\": 0.10000000149011612,\n"
       "      \"bitfield\": 17,\n      \"category\": 3,\n"
       "      \"description\": \"Hits\\nhard \u20ac\",\n      \"name\": \"Bolt \\\"I\\\"\",\n"
       "      \"power\": 25,\n      \"school\": 1\n    }\n  }\n}\n"},
      {{"--schools", "void", "--fields", "school"},
       "{\n  \"fileId\": 77,\n  \"fields\": [\n    \"school\"\n  ],\n  \"spells\": {}\n}\n"},
  };
  // Each case must succeed silently on standard error and print exactly its golden text.
  for (const auto& c : cases) {
    std::vector<std::string> args{"spell-export", "portal.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(SpellCommandTest, WritesTheSameTextToAFileAndCreatesItsDirectories) {
  // Each case gives the options, the path the file should appear at, and the one-line report
  // printed instead of the JSON. The counts in the report are the spells and fields written.
  const struct {
    std::vector<std::string> options;
    const char* output;
    const char* line;
  } cases[] = {
      {{"-o", "out/spells.json"}, "out/spells.json",
       "wrote 2 spells with 12 fields to out/spells.json\n"},
      {{"--output", "a/b/c/s.json", "--fields", "name,name"}, "a/b/c/s.json",
       "wrote 2 spells with 1 fields to a/b/c/s.json\n"},
      {{"--output", "spells.json", "--schools", "life"}, "spells.json",
       "wrote 1 spells with 12 fields to spells.json\n"},
      // An existing directory and an existing file are fine: the file is replaced.
      {{"-o", "out/spells.json", "--schools", "war"}, "out/spells.json",
       "wrote 1 spells with 12 fields to out/spells.json\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"spell-export", "portal.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.line);
    // Exactly the text the command prints without an output file.
    args.erase(args.begin() + 2, args.begin() + 4);
    EXPECT_EQ(read_file(dir_ / c.output), run(args).out) << c.output;
  }
  // The last case wrote to out/spells.json again with only school 1, so spell 10 is gone: the file
  // was replaced, not appended to.
  EXPECT_EQ(read_file(dir_ / "out/spells.json").find("\"10\""), std::string::npos);
}

TEST_F(SpellCommandTest, FailuresPrintNothingOnStandardOutput) {
  const std::string dir = dir_.path().string();
  // A portal archive without a spell table makes the lookup fail before any output file is
  // created.
  DatBuilder::portal().add(0x06000001, "texture").write(dir_ / "no_spells.dat");
  // A plain file where a directory is needed makes directory creation fail. Going below it gives
  // ENOTDIR, and using its name as a directory gives EEXIST.
  testing::write_file(dir_ / "blocker", "a file");
  // An existing directory used as the output path makes the write itself fail with EISDIR.
  std::filesystem::create_directory(dir_ / "taken");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"spell-export", "missing.dat"},
       "Error: Failed to open file at missing.dat: No such file or directory (os error 2)\n\n"
       "Caused by:\n    No such file or directory (os error 2)\n"},
      {{"spell-export", "no_spells.dat", "-o", "never.json"},
       "Error: File ID 0E00000E not found in provider\n"},
      {{"spell-export", "portal.dat", "-o", "blocker/spells.json"},
       "Error: could not create blocker\n\nCaused by:\n    File exists (os error 17)\n"},
      {{"spell-export", "portal.dat", "-o", dir + "/blocker/x/spells.json"},
       "Error: could not create " + dir +
           "/blocker/x\n\nCaused by:\n    Not a directory (os error 20)\n"},
      {{"spell-export", "portal.dat", "-o", "taken"},
       "Error: could not write taken\n\nCaused by:\n    Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The table lookup fails before never.json is opened, so the file is never created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.json"));
}

TEST_F(SpellCommandTest, ADamagedTableReportsTheDecoderErrorAlone) {
  // The table ends right after its spells: the spell sets are missing.
  std::string table = SpellTableBuilder(77).add_spell(9, SpellFields{}).image();
  // Dropping the last four bytes leaves a table that cannot be decoded.
  table.resize(table.size() - 4);
  DatBuilder::portal().add(kSpellTableId, table).write(dir_ / "cut.dat");
  // The expected error text comes from decoding the same bytes in the test itself, so the test
  // follows the decoder's own wording.
  auto decoded = dat::SpellTable::unpack(dat::as_bytes(table));
  ASSERT_FALSE(decoded);

  auto r = run({"spell-export", "cut.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + decoded.error().text() + "\n");
  // Standard error must begin with the decoder's report, which starts with its backtrace header.
  // No other message comes before it.
  EXPECT_EQ(r.err.find("Error: \n ╺━━━━━━━━━━━━━━━━━━━━┅ Backtrace ┅"), 0u);
  // The report includes terminal escape sequences and names the source file of the field that
  // failed.
  EXPECT_NE(r.err.find("While parsing field 'spell_sets' in SpellTable\x1b[22m\x1b[22m\n"
                       "     at libs/vandrel-dat/src/records/spell_table.cpp:"),
            std::string::npos)
      << r.err;
}

TEST_F(SpellCommandTest, AFailedWriteToStandardOutputIsAnError) {
  // The shell performs the redirection. Writes to /dev/full fail with ENOSPC, and the command must
  // report that rather than exit 0.
  auto r = run_process({"/bin/sh", "-c", std::string(DRAVIK_BINARY) +
                                             " spell-export portal.dat > /dev/full"},
                       {}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: could not write standard output\n\nCaused by:\n"
            "    No space left on device (os error 28)\n");
}

}  // namespace
}  // namespace vandrel::tools
