#include "vandrel/dat/archive/weenie_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"

namespace vandrel::dat {
namespace {

using testing::WeenieBuilder;
using testing::WeenieTableBuilder;

std::string table_of(std::uint32_t id, std::uint32_t wcid) {
  return WeenieTableBuilder(id).add(wcid, WeenieBuilder(wcid, 1)).build();
}

// What the weenie rows of an archive come to: the wcids and the notices.
struct WeenieRowsSeen : WorldRowSink {
  std::vector<std::int64_t> wcids;
  std::vector<std::string> notices;
  bool row(WorldTable table, std::span<const WorldValue> values) override {
    if (table == WorldTable::Weenies) wcids.push_back(std::get<std::int64_t>(values[5]));  // wcid
    return true;
  }
  void skip(std::string_view notice) override { notices.emplace_back(notice); }
};

struct TableCase {
  const char* name;
  std::string file;  // "x.dat" or "x.vra"
  std::string image;
  std::vector<std::int64_t> wcids;
  std::vector<std::string> notice_starts;
};

std::vector<TableCase> cases() {
  // A cell archive whose landblock 0x0E31 has an indoor cell that reads
  // like a weenie table (it begins with its own id): a cell, not a table.
  const std::string cell =
      testing::DatBuilder::cell()
          .add(testing::terrain_id(0x0E31),
               testing::encode_cell_landblock(testing::sample_terrain(0x0E31, false)))
          .add(0x0E31011E, table_of(0x0E31011E, 7))
          .build()
          .image;
  // A portal archive: a sound table, one cut short, the spell table, a
  // Table of another kind and a weenie record of its own.
  const std::string sound = table_of(0x0E000100, 1);
  const std::string portal = testing::DatBuilder::portal()
                                 .add(0x0E000100, sound)
                                 .add(0x0E000101, table_of(0x0E000101, 2).substr(0, 12))
                                 .add(0x0E00000E, "spell table")
                                 .add(0x0E000102, "TTTT another table")
                                 .add(0x0E00F001, WeenieBuilder(9, 1).build())
                                 .build()
                                 .image;
  // An index holding one id twice: the first entry's rows, a skip for the
  // second.
  const std::string twice = testing::crafted_vra({{"eor/portal", 0x0E000100, 0x0E, sound},
                                                  {"eor/portal", 0x0E000100, 0x0E,
                                                   table_of(0x0E000100, 3)}});
  return {
      {"cell archive", "cell.dat", cell, {}, {}},
      {"portal archive", "portal.dat", portal, {1},
       {"skip: 0x0E000101 WeenieTable unpack failed: "}},
      {"id stored twice", "twice.vra", twice, {1},
       {"skip: 0x0E000100 WeenieTable occurs twice in the index"}},
  };
}

TEST(WeenieTables, TheRecordFrontEndsReadTablesByFileTypeAndIndexPosition) {
  testing::TempDir dir;
  for (const TableCase& c : cases()) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / c.file, c.image);
    auto archive = Archive::open(dir / c.file);
    ASSERT_TRUE(archive) << archive.error().message();
    for (unsigned threads : {1u, 3u}) {
      WeenieRowsSeen seen;
      const Archive* archives[] = {&*archive};
      WorldRowOptions options;
      options.tables = world_table_bit(WorldTable::Weenies);
      options.threads = threads;
      auto counts = write_world_rows(archives, options, seen);
      ASSERT_TRUE(counts) << counts.error().message();
      EXPECT_EQ(seen.wcids, c.wcids);
      ASSERT_EQ(seen.notices.size(), c.notice_starts.size());
      for (std::size_t i = 0; i < seen.notices.size(); ++i) {
        EXPECT_TRUE(seen.notices[i].starts_with(c.notice_starts[i])) << seen.notices[i];
      }
      EXPECT_EQ(counts->skipped, c.notice_starts.size());
    }
  }
}

TEST(WeenieTables, WeenieFindKeepsItsPrefixScanBesideTheTypeRule) {
  testing::TempDir dir;
  testing::write_file(dir / "cell.dat", cases()[0].image);
  auto archive = Archive::open(dir / "cell.dat");
  ASSERT_TRUE(archive);
  auto by_prefix = weenie_table_files(*archive);
  ASSERT_TRUE(by_prefix);
  EXPECT_EQ(by_prefix->size(), 2u);  // the 0x0E prefix: the terrain and the cell
  auto list = list_entries(*archive);
  ASSERT_TRUE(list);
  EXPECT_TRUE(weenie_table_positions(*list).empty());
}

}  // namespace
}  // namespace vandrel::dat
