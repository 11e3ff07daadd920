// Tests of draw_world_map over a built cell archive: what is drawn, the
// notices of what is left out, the progress, and a picture that does not
// depend on the thread count.

#include "vandrel/render/draw_world_map.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::render {
namespace {

using namespace vandrel::testing;

// The results of one drawing run: its counts, its notices and progress reports in order, and the
// PNG of the whole map.
struct Drawing {
  DrawnLandblocks counts;
  std::vector<std::string> notices;
  std::vector<dat::Progress> progress;
  std::vector<std::byte> png;
};

class DrawWorldMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dat::LandblockInfo info;
    // One loose object plus one building, so the landblock with the full record gets two dots.
    info.objects = {identity_stab(0x01000010, {12.5f, 30.0f, 0.0f})};
    dat::BuildInfo building;
    building.frame = {{96.0f, 48.0f, 20.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
    info.buildings = {building};
    const std::string objects = encode_landblock_info(info);
    // 0x0101 has good terrain and objects, 0x0202 has good terrain but an object record cut to 20
    // bytes, 0xFF01 lies in column 255, off the map, and 0x0303 has terrain that cannot be
    // unpacked.
    DatBuilder::cell()
        .add(terrain_id(0x0101), encode_cell_landblock(sample_terrain(0x0101, true)))
        .add(landblock_info_id(0x0101), objects)
        .add(terrain_id(0x0202), encode_cell_landblock(sample_terrain(0x0202, true)))
        .add(landblock_info_id(0x0202), objects.substr(0, 20))
        .add(terrain_id(0xFF01), encode_cell_landblock(sample_terrain(0xFF01, false)))
        .add(terrain_id(0x0303), "cut")
        .write(path_);
  }

  Drawing draw(bool objects, unsigned threads) {
    auto archive = dat::Archive::open(path_);
    EXPECT_TRUE(archive);
    // No label is given, so every landblock of the archive is selected.
    auto set = dat::select_landblocks(*archive, std::nullopt);
    EXPECT_TRUE(set);
    Drawing out;
    WorldMap map(1);
    out.counts = draw_world_map(
        *archive, *set, {.objects = objects, .threads = threads}, map,
        [&](std::string_view notice) { out.notices.emplace_back(notice); },
        [&](const dat::Progress& p) { out.progress.push_back(p); });
    auto png = map.encode_png();
    EXPECT_TRUE(png);
    if (png) out.png = std::move(*png);
    return out;
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "cell.dat";
};

TEST_F(DrawWorldMapTest, DrawsWhatCanBeReadAndTellsTheRest) {
  const Drawing with = draw(true, 1);
  // Only 0x0101 and 0x0202 have terrain that is both readable and on the map; each of the other
  // two and 0x0202's object record gives one notice.
  EXPECT_EQ(with.counts.drawn, 2u);
  EXPECT_EQ(with.counts.skipped, 3u);
  ASSERT_EQ(with.notices.size(), 3u);
  // Notices arrive in landblock index order, whatever the thread count.
  EXPECT_TRUE(with.notices[0].starts_with("skip: 0x0202 LandblockInfo unpack failed: "))
      << with.notices[0];
  EXPECT_TRUE(with.notices[1].starts_with("skip: 0x0303 CellLandblock unpack failed: "))
      << with.notices[1];
  EXPECT_EQ(with.notices[2], "skip: 0xFF01 lies outside the map");
  // One report for each terrain entry, the damaged and off-map ones included, so the last report
  // reaches both totals.
  ASSERT_EQ(with.progress.size(), 4u);
  EXPECT_EQ(with.progress.back().done, 4u);
  EXPECT_EQ(with.progress.back().total, 4u);
  EXPECT_EQ(with.progress.back().bytes_done, with.progress.back().bytes_total);

  // The same picture on several threads; without objects, no dots and no
  // notice of an object record.
  EXPECT_EQ(draw(true, 4).png, with.png);
  // With 0 threads the walk uses the online CPUs. Without objects, 0x0202's cut object record is
  // never decoded, so only two notices remain.
  const Drawing without = draw(false, 0);
  EXPECT_EQ(without.counts.drawn, 2u);
  EXPECT_EQ(without.notices.size(), 2u);
  // The pictures differ only by 0x0101's two dots.
  EXPECT_NE(without.png, with.png);
}

}  // namespace
}  // namespace vandrel::render
