// diff_records: values compared by their bits and shown so that a
// difference reads as one, and a damaged record on one side.

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "vandrel/dat/archive/record_diff.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/spell_table_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"

namespace vandrel::dat {
namespace {

TEST(RecordValueTest, ValuesAreEqualWhenTheirBitsAre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Setting the lowest mantissa bit keeps the value a NaN but gives it different bits from nan.
  const double other_nan = std::bit_cast<double>(std::bit_cast<std::uint64_t>(nan) | 1);
  struct Case {
    RecordValue a, b;
    bool same;
  };
  // same_value goes by bits: equal NaNs match, NaNs with different payloads differ, 0.0 and -0.0
  // differ, and equal integers of different signedness differ.
  const std::vector<Case> cases = {
      {nan, nan, true},
      {nan, other_nan, false},
      {0.0, -0.0, false},
      {RecordFloat{std::numeric_limits<float>::quiet_NaN()},
       RecordFloat{std::numeric_limits<float>::quiet_NaN()}, true},
      {RecordFloat{0.0f}, RecordFloat{-0.0f}, false},
      {std::string("a\xFF"), std::string("a\xFE"), false},
      {std::string("a\xFF"), std::string("a\xFF"), true},
      {std::int64_t{1}, std::uint64_t{1}, false},
      {RecordId{5}, RecordId{5}, true},
  };
  for (const auto& c : cases) {
    // On failure, the trace shows both values as text.
    SCOPED_TRACE(value_text(c.a) + " " + value_text(c.b));
    EXPECT_EQ(same_value(c.a, c.b), c.same);
  }
}

TEST(RecordValueTest, TextShowsWhatDiffers) {
  struct Case {
    RecordValue value;
    std::string text;
  };
  // Strings are quoted, with quote and backslash escaped and bytes such as \xFF and the newline
  // written as \x and two hex digits. Floats take their shortest form, so 13.0f reads "13". NaN
  // reads "nan", ids read as 0x and eight hex digits, lists are bracketed, and objects read as id
  // and position.
  const std::vector<Case> cases = {
      {std::string("Caf\xC3\xA9 \"x\"\\"), R"("Café \"x\"\\")"},
      {std::string("a\xFF\n"), R"("a\xFF\x0A")"},
      {RecordFloat{12.5f}, "12.5"},
      {RecordFloat{13.0f}, "13"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {RecordId{0x06001234}, "0x06001234"},
      {std::vector<std::uint32_t>{3, 7}, "[3, 7]"},
      {RecordObject{0x01000010, {{1.5f, -2.0f, 0.0f}, {1, 0, 0, 0}}}, "0x01000010 at (1.5, -2, 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.value), c.text);
}

// The object record of one side cut short: a skip naming it, and the
// terrain still compared.
TEST(RecordDiffTest, AnUnreadableObjectRecordIsSkippedAndTheTerrainCompared) {
  // Two cell archives: a.dat holds the original records and b.dat the newer ones.
  testing::TempDir dir;
  LandblockInfo info;
  info.objects = {testing::identity_stab(0x01000010, {1.0f, 2.0f, 3.0f})};
  const std::string objects = testing::encode_landblock_info(info);
  for (const bool newer : {false, true}) {
    CellLandblock terrain = testing::sample_terrain(0x0101, true);
    // Flipping the bit of value 4 in terrain word 3 makes exactly one terrain word differ while
    // leaving the heights equal.
    if (newer) terrain.terrain[3] ^= 4;
    testing::DatBuilder::cell()
        .add(testing::terrain_id(0x0101), testing::encode_cell_landblock(terrain))
        .add(testing::landblock_info_id(0x0101), newer ? objects.substr(0, 10) : objects)
        .write(dir / (newer ? "b.dat" : "a.dat"));
  }
  auto a = Archive::open(dir / "a.dat");
  auto b = Archive::open(dir / "b.dat");
  ASSERT_TRUE(a && b);
  std::vector<std::string> skips;
  std::vector<RecordChange> changes;
  // Default options; skips and changes go to the callbacks, and the returned counts tally them.
  auto counts = diff_records(*a, *b, {},
                             {.skip = [&](std::string_view s) { skips.emplace_back(s); },
                              .change = [&](const RecordChange& c) { changes.push_back(c); }});
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->skipped, 1u);
  ASSERT_EQ(skips.size(), 1u);
  // Unlike skip_notice, these lines carry no "skip: " prefix; they begin with the landblock.
  EXPECT_TRUE(skips[0].starts_with("0x0101 LandblockInfo unpack failed: ")) << skips[0];
  // The landblock is still one change with one differing terrain word and no field changes, so the
  // unreadable side contributes nothing.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, RecordChange::Kind::Landblock);
  EXPECT_EQ(changes[0].terrain_words, 1u);
  EXPECT_EQ(changes[0].heights, 0u);
  EXPECT_TRUE(changes[0].fields.empty());
}

// A spell table cut short: one skip line naming it, whatever fields the
// decoder was in when it failed.
TEST(RecordDiffTest, ADamagedSpellTableIsOneSkipLine) {
  testing::TempDir dir;
  // A three-spell table, and the same table cut to its first 40 bytes on the other side.
  const std::string spells = testing::synthetic_spell_table(3).image();
  testing::DatBuilder::portal().add(kSpellTableId, spells).write(dir / "a.dat");
  testing::DatBuilder::portal().add(kSpellTableId, spells.substr(0, 40)).write(dir / "b.dat");
  auto a = Archive::open(dir / "a.dat");
  auto b = Archive::open(dir / "b.dat");
  ASSERT_TRUE(a && b);
  std::vector<std::string> skips;
  auto counts = diff_records(
      *a, *b, {}, {.skip = [&](std::string_view s) { skips.emplace_back(s); }, .change = {}});
  ASSERT_TRUE(counts);
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_TRUE(skips[0].starts_with("0x0E00000E SpellTable unpack failed: Binary read error: "))
      << skips[0];
  // The skip stays one line wherever the decoder stopped.
  EXPECT_EQ(skips[0].find('\n'), std::string::npos) << skips[0];
  // A damaged record by itself does not make the archives differ.
  EXPECT_FALSE(counts->differ());
}

// Texts marked UTF-8 that differ only in bytes that are no UTF-8 decode to
// the same text; they were stored otherwise, so the weenie changed. Texts
// that differ in nothing but their trailing NULs did not.
TEST(RecordDiffTest, TextsDifferingOnlyInInvalidBytesAreAChange) {
  struct Case {
    std::string a, b, line;
  };
  // Case one differs in an invalid byte and yields a string change. Case two adds only two
  // trailing NULs and yields no line. Case three differs in its last bytes and yields a change.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" "A\xFF", "\xEF\xBB\xBF" "A\xFE",
       "string[1] \"\xEF\xBB\xBF" "A\\xFF\" -> \"\xEF\xBB\xBF" "A\\xFE\""},
      {"\xEF\xBB\xBF" "A\xFF", std::string("\xEF\xBB\xBF" "A\xFF\0\0", 7), ""},
      {"\xEF\xBB\xBF\xEF\xBF\xBD", "\xEF\xBB\xBF\xFF",
       "string[1] \"\xEF\xBB\xBF\xEF\xBF\xBD\" -> \"\xEF\xBB\xBF\\xFF\""},
  };
  for (const auto& c : cases) {
    // The expected line names the case when it fails.
    SCOPED_TRACE(c.line);
    testing::TempDir dir;
    // Writes a portal archive holding a weenie table with one weenie under key 16, named by the
    // given text.
    const auto write = [&](const std::string& name, const std::string& text) {
      const auto table = testing::WeenieTableBuilder(0x0E000100)
                             .add(16, testing::WeenieBuilder(16, 1).name(text))
                             .build();
      testing::DatBuilder::portal().add(0x0E000100, table).write(dir / name);
    };
    write("a.dat", c.a);
    write("b.dat", c.b);
    auto a = Archive::open(dir / "a.dat");
    auto b = Archive::open(dir / "b.dat");
    ASSERT_TRUE(a && b);
    std::vector<std::string> lines;
    // Each changed field becomes "field old -> new" with both values through value_text, such as
    // string[1] for the name.
    auto counts = diff_records(*a, *b, {}, {.skip = {}, .change = [&](const RecordChange& ch) {
      for (const auto& f : ch.fields) {
        lines.push_back(f.field + " " + value_text(*f.old_value) + " -> " +
                        value_text(*f.new_value));
      }
    }});
    ASSERT_TRUE(counts);
    // An empty expected line means no field may change.
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector{c.line});
  }
}

}  // namespace
}  // namespace vandrel::dat
