// The schema's questions on small built worlds: two versions of an archive in
// one database, rows added to a database, the names of codes, full-text
// search, the R*Tree against a scan, the keys and their description.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "query_rows.hpp"
#include "vandrel/db/world_database_writer.hpp"
#include "vandrel/db/world_schema.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/random_objects.hpp"
#include "vandrel/testing/record_versions.hpp"
#include "vandrel/testing/world_builder.hpp"

namespace vandrel::db {
namespace {

// Every row of the query on the file, its columns joined by "|" (NULL as "-").
std::vector<std::string> query(const std::filesystem::path& file, const std::string& sql) {
  // Each call opens the file read-only and closes it again, so a query never sees an open write.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto rows = testing_rows::query_rows(db, sql);
  sqlite3_close(db);
  return rows;
}

class WorldSchemaTest : public ::testing::Test {
 protected:
  // The database of the archives, new or (`append`) added to `file`.
  dat::DatResult<dat::WorldRowCounts> write(const std::filesystem::path& file,
                                            const std::vector<std::filesystem::path>& paths,
                                            bool append = false) {
    std::vector<dat::Archive> archives;
    for (const auto& path : paths) {
      auto archive = dat::Archive::open(path);
      if (!archive) return std::unexpected(archive.error());
      archives.push_back(std::move(*archive));
    }
    std::vector<const dat::Archive*> pointers;
    for (const auto& archive : archives) pointers.push_back(&archive);
    // The fd is only expected, not asserted, since the function must return a result.
    const auto into = dir_ / "building.sqlite";
    const int fd = ::open(into.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    dat::WorldRowOptions options;
    options.threads = 2;
    // No skip callback is given, and appending passes the existing file alongside the fresh
    // descriptor.
    auto counts = write_world_database(fd, pointers, options, {}, append ? &file : nullptr);
    ::close(fd);
    if (counts) std::filesystem::rename(into, file);
    return counts;
  }
  testing::TempDir dir_;
};

// An old and a new version of one portal archive, written once together and once as a database
// plus an appended run. The two databases must agree.
TEST_F(WorldSchemaTest, TwoVersionsOfAnArchiveAreToldApartAndRowsAddedMatchOneRun) {
  std::filesystem::create_directories(dir_ / "old");
  std::filesystem::create_directories(dir_ / "new");
  const auto old_world = testing::write_record_version(dir_ / "old", false);
  const auto new_world = testing::write_record_version(dir_ / "new", true);
  const auto both = dir_ / "both.sqlite";
  ASSERT_TRUE(write(both, {old_world.portal, new_world.portal}));
  const auto added = dir_ / "added.sqlite";
  ASSERT_TRUE(write(added, {old_world.portal}));
  ASSERT_TRUE(write(added, {new_world.portal}, true));

  // Weenie 0x10's int 19 in each version, by archive.
  const std::string value_19 =
      "SELECT a.archive_id, p.value FROM weenies w JOIN weenie_int p USING (archive_id, "
      "weenie_id) JOIN archives a USING (archive_id) WHERE w.table_key = 0x10 AND p.key = 19 "
      "ORDER BY a.archive_id";
  // Archive ids 1 and 2 tell the versions apart, with the values 100 and 120.
  EXPECT_EQ(query(both, value_19), (std::vector<std::string>{"1|100", "2|120"}));
  EXPECT_EQ(query(both, "SELECT count(DISTINCT index_hash), count(*) FROM archives"),
            std::vector<std::string>{"2|2"});
  // Every table and search table holds the same rows either way.
  for (const std::string table :
       {"archives", "entries", "spells", "weenies", "weenie_int", "weenie_string", "weenie_bool",
        "weenie_float", "weenies_fts", "spells_fts"}) {
    const std::string all = "SELECT * FROM " + table + " ORDER BY 1, 2, 3";
    auto rows = query(both, all);
    EXPECT_FALSE(rows.empty()) << table;
    // The stored paths differ between the two files, so only the id, kind and hash are compared.
    if (table == "archives") {  // the paths aside
      rows = query(both, "SELECT archive_id, kind, index_hash FROM archives");
      EXPECT_EQ(query(added, "SELECT archive_id, kind, index_hash FROM archives"), rows);
      continue;
    }
    EXPECT_EQ(query(added, all), rows) << table;
  }
  // Both files must have intact keys and structure and carry user_version 2.
  for (const auto& file : {both, added}) {
    EXPECT_EQ(query(file, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    EXPECT_EQ(query(file, "PRAGMA user_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(query(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// A file that is not SQLite must make appending fail with a could-not message.
TEST_F(WorldSchemaTest, AddingToAFileThatIsNoWorldDatabaseFails) {
  const auto world = testing::write_small_world(dir_.path());
  const auto other = dir_ / "other.sqlite";
  std::ofstream(other) << "not a database at all";
  auto added = write(other, {world.portal}, true);
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message().find("could not"), std::string::npos);
}

// Checks the names that the views and lookup tables give to codes, the full-text search, and that
// every plain table has a primary key.
TEST_F(WorldSchemaTest, CodesHaveTheNamesTheToolGivesThem) {
  const auto world = testing::write_small_world(dir_.path());
  const auto file = dir_ / "world.sqlite";
  ASSERT_TRUE(write(file, {world.portal, world.cell}));
  const struct {
    std::string sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT spell_id, school, school_name FROM spells_named ORDER BY spell_id",
       {"3|2|life", "7|1|war"}},
      {"SELECT name FROM spell_schools ORDER BY school", {"war", "life", "item", "creature", "void"}},
      {"SELECT file_id, type_name FROM entries_named WHERE archive_id = 2 ORDER BY entry_index "
       "LIMIT 2",
       {"0x0101FFFE|LandblockInfo (Static)", "0x0101FFFF|Landblock (Terrain)"}},
      {"SELECT count(*) FROM entries_named WHERE type_name IS NOT type_label", {"0"}},
      {"SELECT wcid, icon_id, name FROM weenies_named ORDER BY weenie_id",
       {"0x00000010|-|-", "0x00000020|0x06001234|Caf\u00e9 Sword", "0x00000030|-|Chest"}},
      {"SELECT landblock, grid_x, grid_y FROM landblocks_named ORDER BY landblock",
       {"0x0101|1|1", "0x0202|2|2", "0x0303|3|3"}},
      {"SELECT kind, count(*) FROM weenie_properties GROUP BY kind ORDER BY kind",
       {"bool|2", "data_id|2", "float|1", "instance_id|1", "int|3", "int64|1", "string|3"}},
      // Full-text search finds a weenie by a word of its name, accents aside.
      {"SELECT w.wcid FROM weenies_fts f JOIN weenies w USING (archive_id, weenie_id) "
       "WHERE weenies_fts MATCH 'cafe'",
       {"32"}},
      {"SELECT spell_id FROM spells_fts WHERE spells_fts MATCH 'hot OR ward' ORDER BY spell_id",
       {"3", "7"}},
      {"PRAGMA foreign_key_check", {}},
      {"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '%fts%' AND "
       "name NOT LIKE '%rtree%' AND sql NOT LIKE '%PRIMARY KEY%'",
       {"0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(query(file, c.sql), c.rows) << c.sql;
  // A DAT's entries are labelled as list labels them (type_label), by the same names.
  EXPECT_EQ(query(file, "SELECT type_label FROM entries WHERE file_id = 0x0101FFFE"),
            std::vector<std::string>{"LandblockInfo (Static)"});
}

// 6 x 6 landblocks of 12 objects each make 432 R*Tree rows. Each box's R*Tree hits must equal a
// scan of objects.
TEST_F(WorldSchemaTest, TheRtreeFindsExactlyTheObjectsOfABox) {
  // 6 x 6 landblocks of 12 objects each, at places drawn at random.
  testing::Rng rng;
  auto cell = testing::DatBuilder::cell();
  for (std::uint16_t gx = 10; gx < 16; ++gx) {
    for (std::uint16_t gy = 20; gy < 26; ++gy) {
      // Grid x in the high byte and y in the low, so gx 12 and gy 22 give 0x0C16.
      const auto landblock = static_cast<std::uint16_t>(gx << 8 | gy);
      dat::LandblockInfo info;
      for (int k = 0; k < 12; ++k) info.objects.push_back({0x01000000u + k, testing::random_frame(rng)});
      cell.add(testing::landblock_info_id(landblock), testing::encode_landblock_info(info));
    }
  }
  cell.write(dir_ / "cell.dat");
  const auto file = dir_ / "world.sqlite";
  ASSERT_TRUE(write(file, {dir_ / "cell.dat"}));
  ASSERT_EQ(query(file, "SELECT count(*) FROM objects_rtree"), std::vector<std::string>{"432"});
  const struct {
    const char* rtree;  // the box as R*Tree constraints
    const char* scan;   // the same box over objects
  } boxes[] = {
      // The 3 x 3 landblocks around 0x0C16.
      {"min_grid_x >= 11 AND max_grid_x <= 13 AND min_grid_y >= 21 AND max_grid_y <= 23",
       "grid_x BETWEEN 11 AND 13 AND grid_y BETWEEN 21 AND 23"},
      // A rectangle of one landblock.
      {"min_grid_x = 12 AND min_grid_y = 22 AND min_x >= 40 AND max_x <= 120 AND min_y >= 10 "
       "AND max_y <= 100",
       "grid_x = 12 AND grid_y = 22 AND x BETWEEN 40 AND 120 AND y BETWEEN 10 AND 100"},
      {"min_grid_x >= 30", "grid_x >= 30"},
  };
  for (const auto& box : boxes) {
    const auto found = query(
        file, std::string("SELECT o.archive_id, o.entry_index, o.ordinal FROM objects_rtree r "
                          "JOIN objects o USING (archive_id, entry_index, ordinal) WHERE ") +
                  box.rtree + " ORDER BY 1, 2, 3");
    const auto scanned = query(file, std::string("SELECT archive_id, entry_index, ordinal FROM "
                                                 "objects WHERE ") +
                                         box.scan + " ORDER BY 1, 2, 3");
    EXPECT_EQ(found, scanned) << box.rtree;
  }
  // The first box spans 3 x 3 landblocks, and 9 x 12 gives 108 objects.
  EXPECT_EQ(query(file, "SELECT count(*) FROM objects WHERE grid_x BETWEEN 11 AND 13 AND grid_y "
                        "BETWEEN 21 AND 23"),
            std::vector<std::string>{"108"});
}

// Every column of every table and virtual table needs a metadata row. Each described column must
// also appear as a table line in docs/database.md.
TEST_F(WorldSchemaTest, TheMetadataDescribesEveryColumnAsTheDocumentationDoes) {
  const auto world = testing::write_small_world(dir_.path());
  const auto file = dir_ / "world.sqlite";
  ASSERT_TRUE(write(file, {world.portal}));
  // Every column of every table and virtual table has its row.
  const auto undescribed = query(
      file,
      "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = "
      "'table' AND m.name NOT LIKE '%fts_%' AND m.name NOT LIKE '%rtree_%' AND NOT EXISTS "
      "(SELECT 1 FROM dravik_metadata d WHERE d.object = m.name AND (d.column_name = p.name OR "
      "d.column_name LIKE '%' || p.name || '%'))");
  EXPECT_EQ(undescribed, std::vector<std::string>{});
  std::ifstream in(DRAVIK_SOURCE_DIR "/docs/database.md");
  std::stringstream docs;
  docs << in.rdbuf();
  for (const MetadataRow& row : world_metadata()) {
    if (row.column.empty()) continue;
    const std::string line = "| " + row.column + " | " + row.kind + " | " + row.description + " |";
    EXPECT_NE(docs.str().find(line), std::string::npos) << row.object << ": " << line;
  }
}

}  // namespace
}  // namespace vandrel::db
