// The world rows of a small built world, written into a database and read
// back with SQL, and the same rows as JSON lines for any thread count.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "query_rows.hpp"
#include "vandrel/db/world_database.hpp"
#include "vandrel/db/world_database_writer.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/world_builder.hpp"

namespace vandrel::db {
namespace {

// What one walk produced, compared across runs.
struct Collected {
  std::string json;
  std::vector<std::string> notices;
};

// All tables unless a set is given, with the threads the walk may use.
dat::WorldRowOptions options(unsigned threads, dat::WorldTableSet tables = dat::kAllWorldTables) {
  dat::WorldRowOptions options;
  options.tables = tables;
  options.threads = threads;
  return options;
}

// Rows as JSON lines: made by the sink from the values, or (`lines`) taken
// as the walk makes them on its workers.
class JsonSink : public dat::WorldRowSink {
 public:
  explicit JsonSink(bool lines = false) : lines_(lines) {}
  bool row(dat::WorldTable table, std::span<const dat::WorldValue> values) override {
    dat::append_world_row_json(out.json, table, values);
    return true;
  }
  void skip(std::string_view notice) override { out.notices.emplace_back(notice); }
  // Choosing lines makes the walk hand over ready JSON lines through rows_json instead of calling
  // row with values.
  bool takes_json() const override { return lines_; }
  bool rows_json(std::string_view lines) override {
    out.json += lines;
    return true;
  }
  Collected out;

 private:
  bool lines_;
};

class WorldDatabaseTest : public ::testing::Test {
 protected:
  // Builds the small world's portal and cell archives and opens both.
  void SetUp() override {
    const auto world = testing::write_small_world(dir_.path());
    for (const auto& path : {world.portal, world.cell}) {
      auto archive = dat::Archive::open(path);
      ASSERT_TRUE(archive) << archive.error().message();
      archives_.push_back(std::move(*archive));
    }
    // Pointers are taken only after every archive is pushed, since a later push_back could move
    // the archives and leave earlier pointers dangling.
    for (const auto& archive : archives_) pointers_.push_back(&archive);
  }

  // Every row of the query, its columns joined by "|" (NULL as "-").
  std::vector<std::string> query(sqlite3* db, const char* sql) {
    return testing_rows::query_rows(db, sql);
  }

  testing::TempDir dir_;
  std::vector<dat::Archive> archives_;
  std::vector<const dat::Archive*> pointers_;
};

// Writes the whole small world into a new file with two threads, then checks each table, the
// schema version, the indexes and the keys with SQL.
TEST_F(WorldDatabaseTest, TheDatabaseHoldsEveryDecodedRecord) {
  const auto file = dir_ / "world.sqlite";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::string> notices;
  auto counts = write_world_database(fd, pointers_, options(2), [&](std::string_view notice) {
    notices.emplace_back(notice);
  });
  ASSERT_TRUE(counts) << counts.error().message();
  // The one skip is the 0x0303 landblock info, which fails to unpack. Its landblock row is still
  // present, as the landblocks case below shows.
  EXPECT_EQ(counts->skipped, 1u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("skip: 0x0303 LandblockInfo unpack failed:"));
  ::close(fd);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Each query's rows, joined by "|" with NULL as "-". Floats stored from 32 bits show as doubles,
  // such as 0.100000001490116.
  const struct {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"PRAGMA user_version", {"2"}},
      {"SELECT archive_id, kind, namespace FROM archives", {"1|DAT|eor/portal", "2|DAT|eor/cell"}},
      {"SELECT count(*), sum(archive_id = 2) FROM entries", {"9|5"}},
      {"SELECT type_code, type_label, size, flags FROM entries WHERE file_id = 0x01010000 + 0xFFFF",
       {"254|Landblock (Terrain)|251|0"}},
      {"SELECT spell_id, name, description, school, category, bitfield, base_mana,"
       " base_range_constant, base_range_mod, power, raw_components, mana_mod, formula_version"
       " FROM spells ORDER BY spell_id",
       {"3|Ward||2|9|0|40|-|0.0|0|[0,0,0,0,0,0,0,0]|0|1",
        "7|Flame Strike|Burns \"hot\"|1|5|17|15|1.10000002384186|0.5|100|[1,2,3,4,5,6,7,8]|2|1"}},
      {"SELECT weenie_id, printf('%08X', file_id), table_key, wcid, weenie_type, name, icon_id"
       " FROM weenies ORDER BY weenie_id",
       {"1|0E000100|16|16|1|-|-", "2|0E000100|32|32|6|Caf\u00e9 Sword|100667956",
        "3|0E000101|48|48|2|Chest|-"}},
      {"SELECT w.wcid FROM weenies w JOIN weenie_int p USING (weenie_id)"
       " WHERE p.key = 5 AND p.value = 12 ORDER BY w.wcid",
       {"16", "32"}},
      {"SELECT key, value FROM weenie_int WHERE weenie_id = 2 ORDER BY key", {"5|12", "19|250"}},
      {"SELECT key, value FROM weenie_int64", {"1|-40000000000"}},
      {"SELECT key, value FROM weenie_bool ORDER BY key", {"1|1", "2|0"}},
      {"SELECT key, value FROM weenie_float", {"5|0.25"}},
      {"SELECT weenie_id, key, value FROM weenie_string ORDER BY weenie_id, key",
       {"2|1|Caf\u00e9 Sword", "2|16|A blade", "3|1|Chest"}},
      {"SELECT key, value FROM weenie_data_id ORDER BY key", {"8|100667956", "22|872415233"}},
      {"SELECT key, value FROM weenie_instance_id", {"1|7"}},
      {"SELECT printf('%04X', landblock), has_objects, height_min, height_max,"
       " printf('%08X', terrain_file_id) FROM landblocks ORDER BY landblock",
       {"0101|1|0|80|0101FFFF", "0202|0|0|160|0202FFFF", "0303|1|0|80|0303FFFF"}},
      {"SELECT landblock, ordinal, kind, printf('%08X', model_id), x, y, z, qw, qx, qy, qz"
       " FROM objects ORDER BY landblock, ordinal",
       {"257|0|object|01000010|12.5|-3.0|0.100000001490116|1.0|0.0|0.0|0.0",
        "257|1|object|02000020|1.0|2.0|3.0|0.5|0.5|-0.5|0.5",
        "257|2|building|01000300|96.0|48.0|20.0|1.0|0.0|0.0|0.0"}},
      {"SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite%'",
       {"18"}},
      // Every world table but archives, and the metadata.
      {"SELECT count(*) FROM sqlite_master WHERE sql LIKE '%WITHOUT ROWID' AND name NOT LIKE "
       "'%fts%'",
       {"13"}},
  };
  // The failing SQL is printed with each mismatch.
  for (const auto& c : cases) EXPECT_EQ(query(db, c.sql), c.rows) << c.sql;
  sqlite3_close(db);
}

// Six walks, for both JSON modes at 1, 2 and 5 threads. Each must give the same JSON text and the
// same notices as the first.
TEST_F(WorldDatabaseTest, RowsAndNoticesDoNotDependOnTheThreadCount) {
  std::vector<Collected> runs;
  for (const bool lines : {false, true}) {
    for (unsigned threads : {1u, 2u, 5u}) {
      JsonSink sink(lines);
      ASSERT_TRUE(dat::write_world_rows(pointers_, options(threads), sink));
      runs.push_back(sink.out);
    }
  }
  // The first run sets the reference, so its one notice is checked here and the others are
  // compared against it.
  ASSERT_EQ(runs[0].notices.size(), 1u);
  EXPECT_TRUE(runs[0].notices[0].starts_with(
      "skip: 0x0303 LandblockInfo unpack failed: Binary read error:"));
  for (const auto& run : runs) {
    EXPECT_EQ(run.json, runs[0].json);
    EXPECT_EQ(run.notices, runs[0].notices);
  }
}

// Limits the walk to weenies and objects with one thread, and expects identical text from both
// JSON modes.
TEST_F(WorldDatabaseTest, JsonLinesCarryTheIdsAndFloatsAsTheOtherJsonModes) {
  for (const bool lines : {false, true}) {
  SCOPED_TRACE(lines ? "lines made by the walk" : "lines made by the sink");
  JsonSink sink(lines);
  ASSERT_TRUE(dat::write_world_rows(
      pointers_,
      options(1, dat::world_table_bit(dat::WorldTable::Objects) |
                     dat::world_table_bit(dat::WorldTable::Weenies)),
      sink));
  // Ids are hex strings and absent values are null. Floats are written in their shortest form
  // (0.1, -3) where SQL shows the widened double.
  EXPECT_EQ(
      sink.out.json,
      "{\"archive_id\":1,\"weenie_id\":1,\"entry_index\":1,\"file_id\":\"0x0E000100\","
      "\"table_key\":\"0x00000010\",\"wcid\":\"0x00000010\",\"weenie_type\":1,\"name\":null,"
      "\"icon_id\":null}\n"
      "{\"archive_id\":1,\"weenie_id\":2,\"entry_index\":1,\"file_id\":\"0x0E000100\","
      "\"table_key\":\"0x00000020\",\"wcid\":\"0x00000020\",\"weenie_type\":6,\"name\":"
      "\"Caf\u00e9 Sword\",\"icon_id\":\"0x06001234\"}\n"
      "{\"archive_id\":1,\"weenie_id\":3,\"entry_index\":2,\"file_id\":\"0x0E000101\","
      "\"table_key\":\"0x00000030\",\"wcid\":\"0x00000030\",\"weenie_type\":2,\"name\":"
      "\"Chest\",\"icon_id\":null}\n"
      "{\"archive_id\":2,\"entry_index\":0,\"landblock\":\"0x0101\",\"grid_x\":1,\"grid_y\":1,"
      "\"ordinal\":0,\"kind\":\"object\",\"model_id\":\"0x01000010\","
      "\"x\":12.5,\"y\":-3,\"z\":0.1,\"qw\":1,\"qx\":0,\"qy\":0,\"qz\":0}\n"
      "{\"archive_id\":2,\"entry_index\":0,\"landblock\":\"0x0101\",\"grid_x\":1,\"grid_y\":1,"
      "\"ordinal\":1,\"kind\":\"object\",\"model_id\":\"0x02000020\","
      "\"x\":1,\"y\":2,\"z\":3,\"qw\":0.5,\"qx\":0.5,\"qy\":-0.5,\"qz\":0.5}\n"
      "{\"archive_id\":2,\"entry_index\":0,\"landblock\":\"0x0101\",\"grid_x\":1,\"grid_y\":1,"
      "\"ordinal\":2,\"kind\":\"building\",\"model_id\":\"0x01000300\","
      "\"x\":96,\"y\":48,\"z\":20,\"qw\":1,\"qx\":0,\"qy\":0,\"qz\":0}\n");
  }
}

}  // namespace
}  // namespace vandrel::db
