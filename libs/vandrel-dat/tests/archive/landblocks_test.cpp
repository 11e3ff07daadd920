/*
 * Builds a cell archive with four landblocks in SetUp, each sound or damaged in its own way. It
 * checks that select_landblocks finds their terrain and object records. It checks that
 * for_each_landblock yields one LandblockRecords per landblock in landblock order, with one thread
 * or three. Each record holds whatever terrain and objects it could unpack, plus one problem per
 * failure naming the record and stage, and skip_notice turns a problem into a single line.
 * read_landblock is checked to leave objects unread unless asked.
 */
#include "vandrel/dat/archive/landblocks.hpp"

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using testing::landblock_info_id;
using testing::terrain_id;
using P = LandblockProblem;

// Four landblocks: 0x0101 sound with two objects, 0x0202 without an object
// record, 0x0303 whose terrain is cut short, 0x0404 whose object record is.
class LandblocksTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so the tests never reach an empty
  // archive_.
  void SetUp() override {
    LandblockInfo info;
    info.id = landblock_info_id(0x0101);
    info.objects = {testing::identity_stab(0x01000001, {1, 2, 3}),
                    testing::identity_stab(0x01000002, {4, 5, 6})};
    // 0x0303's terrain is the five bytes of "short" and 0x0404's object record is two bytes, both
    // too short to unpack. 0x0202 has no object record at all.
    testing::DatBuilder::cell()
        .add(terrain_id(0x0101), testing::encode_cell_landblock(testing::sample_terrain(0x0101, true)))
        .add(landblock_info_id(0x0101), testing::encode_landblock_info(info))
        .add(terrain_id(0x0202), testing::encode_cell_landblock(testing::sample_terrain(0x0202, false)))
        .add(terrain_id(0x0303), "short")
        .add(terrain_id(0x0404), testing::encode_cell_landblock(testing::sample_terrain(0x0404, true)))
        .add(landblock_info_id(0x0404), "\x01\x02")
        .write(path_);
    auto opened = Archive::open(path_);
    ASSERT_TRUE(opened) << opened.error().message();
    // archive_ is optional because an Archive comes only from open, which can fail.
    archive_.emplace(std::move(*opened));
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "cell.dat";
  std::optional<Archive> archive_;
};

TEST_F(LandblocksTest, ReadsEveryLandblockInOrderWithItsProblemsForAnyThreadCount) {
  // With no filter every landblock is selected: four terrain records but two object records, since
  // 0x0202 has none and 0x0404's damaged one still counts as present.
  auto set = select_landblocks(*archive_, std::nullopt);
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->terrain.size(), 4u);
  ASSERT_EQ(set->infos.size(), 2u);
  // The same expectations for one and three threads show that order and content do not depend on
  // the thread count.
  for (unsigned threads : {1u, 3u}) {
    std::vector<LandblockRecords> seen;
    for_each_landblock(*archive_, *set, {.with_objects = true, .threads = threads},
                       [&](const ArchiveEntry&, LandblockRecords&& r) {
                         seen.push_back(std::move(r));
                         return true;
                       });
    ASSERT_EQ(seen.size(), 4u);
    struct Expected {
      std::uint16_t landblock;
      bool terrain;
      std::optional<std::size_t> objects;
      std::vector<std::pair<P::Record, P::Stage>> problems;
    };
    // 0x0202 has no objects and no problem, so a missing object record is not a failure, while
    // 0x0404's unreadable one is an Objects unpack problem.
    const std::vector<Expected> table = {
        {0x0101, true, 2, {}},
        {0x0202, true, std::nullopt, {}},
        {0x0303, false, std::nullopt, {{P::Record::Terrain, P::Stage::Unpack}}},
        {0x0404, true, std::nullopt, {{P::Record::Objects, P::Stage::Unpack}}},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].landblock, table[i].landblock);
      EXPECT_EQ(seen[i].terrain.has_value(), table[i].terrain);
      EXPECT_EQ(seen[i].objects ? std::optional(seen[i].objects->objects.size()) : std::nullopt,
                table[i].objects);
      ASSERT_EQ(seen[i].problems.size(), table[i].problems.size());
      for (std::size_t k = 0; k < table[i].problems.size(); ++k) {
        EXPECT_EQ(seen[i].problems[k].record, table[i].problems[k].first);
        EXPECT_EQ(seen[i].problems[k].stage, table[i].problems[k].second);
      }
    }
    // Traced: "skip: ", the landblock as four hex digits, the record type (CellLandblock for
    // terrain), the stage, " failed: " and the error message.
    EXPECT_EQ(skip_notice(0x0303, seen[2].problems[0]),
              "skip: 0x0303 CellLandblock unpack failed: " + seen[2].problems[0].error.message());
  }
  // An Objects problem is named LandblockInfo, and the Fetch stage reads "fetch failed".
  const P fetch{P::Record::Objects, P::Stage::Fetch, DatError::not_found(0x0A0BFFFE)};
  EXPECT_EQ(skip_notice(0x0A0B, fetch),
            "skip: 0x0A0B LandblockInfo fetch failed: " + fetch.error.message());
}

TEST_F(LandblocksTest, ObjectsAreReadOnlyWhenAskedFor) {
  auto set = select_landblocks(*archive_, std::nullopt);
  ASSERT_TRUE(set);
  // With objects off, only the terrain is read, and leaving objects unread adds no problem.
  const auto records = read_landblock(*archive_, *set, set->terrain[0], false);
  EXPECT_TRUE(records.terrain);
  EXPECT_FALSE(records.objects);
  EXPECT_TRUE(records.problems.empty());
}

}  // namespace
}  // namespace vandrel::dat
