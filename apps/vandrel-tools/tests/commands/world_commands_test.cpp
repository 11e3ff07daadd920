// db, dump and weenie --wcid over a small built world: the database holds
// what the single-record commands print, dump prints the database's rows,
// and a damaged record is skipped, named and counted.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../json_lines.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"
#include "vandrel/testing/world_builder.hpp"

namespace vandrel::tools {
namespace {

// Writes a small world of one portal and one cell archive for each test. It runs the binary's db,
// dump and single-record commands on it and checks each against the SQLite database that db
// writes, read back through query. The cell archive holds one damaged LandblockInfo at 0x0303. Any
// run that reads it ends with status 1, a skip line naming the record and a count on stderr, yet
// still writes or prints every other row. expect_same compares the printed form of a value with
// the stored one: hex id strings, booleans, arrays and 32-bit floats against integers, JSON text
// and reals.
constexpr const char* kTables[] = {
    "archives",     "entries",        "spells",         "weenies",           "weenie_int",
    "weenie_int64", "weenie_bool",    "weenie_float",   "weenie_string",     "weenie_data_id",
    "weenie_instance_id", "landblocks", "objects"};

// The rows of a query as JSON values: integers, reals, text, null.
std::vector<Json> query(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<Json> rows;
  // Opened read-only, so the checks cannot alter the database under test.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    // sqlite3_open_v2 can return a handle even when it fails, and that handle must still be
    // closed; closing a null handle does nothing.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  // -1 makes SQLite read sql up to its terminating null. If prepare fails, statement stays null,
  // so the loop runs no step.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    Json row = Json::object();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // Columns are keyed by their names, so if a query names two columns alike, only the last
      // value is kept.
      Json& value = row[sqlite3_column_name(statement, i)];
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER: value = sqlite3_column_int64(statement, i); break;
        case SQLITE_FLOAT: value = sqlite3_column_double(statement, i); break;
        case SQLITE_TEXT:
          value = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          break;
        // SQLITE_NULL, and also BLOB columns, become JSON null.
        default: value = nullptr;
      }
    }
    rows.push_back(std::move(row));
  }
  // Finalizing a null statement does nothing, so this also runs safely in form after a failed
  // prepare.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// std::stoll with base 16 accepts the 0x prefix, so "0x0000ABCD" gives 43981.
std::int64_t hex_id(const Json& text) { return std::stoll(text.get<std::string>(), nullptr, 16); }

// A value of a JSON line against the same value in the database.
void expect_same(const Json& line, const Json& stored, const std::string& where) {
  // Only strings starting with 0x are treated as ids; other strings fall through to the exact
  // comparison.
  if (line.is_string() && line.get<std::string>().starts_with("0x")) {
    EXPECT_EQ(hex_id(line), stored.get<std::int64_t>()) << where;
  } else if (line.is_boolean()) {
    // The database stores booleans as 0 or 1.
    EXPECT_EQ(line.get<bool>() ? 1 : 0, stored.get<std::int64_t>()) << where;
  } else if (line.is_array()) {
    // Arrays are stored as JSON text and compared after parsing, so spacing in the stored text
    // does not matter.
    EXPECT_EQ(line, Json::parse(stored.get<std::string>())) << where;
  } else if (line.is_number_float() || stored.is_number_float()) {
    // The object lines print the shortest text of the 32-bit value.
    EXPECT_EQ(static_cast<float>(line.get<double>()), static_cast<float>(stored.get<double>()))
        << where;
  } else {
    // Integers, plain strings and nulls must match exactly, including their JSON type.
    EXPECT_EQ(line, stored) << where;
  }
}

// SetUp writes a fresh small world into each test's own temporary directory before the test body
// runs.
class WorldCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { world_ = testing::write_small_world(dir_.path()); }
  // input is handed to run_process as the child's input; landblock-objects-batch reads its list of
  // landblocks from it.
  testing::RunResult run(std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, input);
  }
  // db of both archives into world.sqlite.
  std::filesystem::path build_database() {
    const auto file = dir_ / "world.sqlite";
    // Runs with three threads. The status is 1 because the cell archive's damaged record fails the
    // run, yet the file is still written.
    auto r = run({"db", world_.portal, world_.cell, "-o", file, "--threads", "3"});
    EXPECT_EQ(r.status, 1) << r.err;
    return file;
  }
  testing::TempDir dir_;
  testing::SmallWorld world_;
};

TEST_F(WorldCommandTest, DbWritesTheRestAndFailsOnADamagedRecord) {
  const auto file = dir_ / "world.sqlite";
  auto r = run({"db", world_.portal, world_.cell, "-o", file});
  EXPECT_EQ(r.status, 1);
  // 35 rows over 13 tables, as many tables as kTables names. The damaged landblock is reported on
  // stderr but does not stop the file from being written.
  EXPECT_EQ(r.out, "Wrote 35 rows in 13 tables to \"" + file.string() + "\"\n");
  EXPECT_TRUE(r.err.starts_with("skip: 0x0303 LandblockInfo unpack failed: Binary read error:"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("\nError: records that could not be read: 1\n")) << r.err;
  EXPECT_EQ(query(file, "PRAGMA user_version")[0]["user_version"], 2);
  // The damaged landblock adds no objects rows.
  EXPECT_EQ(query(file, "SELECT count(*) AS n FROM objects WHERE landblock = 0x0303")[0]["n"], 0);

  // Without the damaged record the run succeeds; a failed run leaves no file.
  r = run({"db", world_.portal, "-o", dir_ / "portal.sqlite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A missing second archive fails the whole run, and no file is left at the output path.
  r = run({"db", world_.portal, dir_ / "missing.dat", "-o", dir_ / "none.sqlite"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.sqlite"));
  // An unknown table name is a usage error, status 2.
  r = run({"dump", world_.portal, "--table", "nothing"});
  EXPECT_EQ(r.status, 2);
  // dump names the damaged record in one plain line, with the fields it was read in.
  r = run({"dump", world_.cell, "--table", "objects"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "skip: 0x0303 LandblockInfo unpack failed: Binary read error: failed to fill whole buffer "
            "(field 'y' in Vector3, in field 'origin' in Frame, in field 'frame' in Stab, in field "
            "'objects' in LandblockInfo)\nError: records that could not be read: 1\n");
}

TEST_F(WorldCommandTest, AppendAddsArchivesOrLeavesTheDatabaseAsItWas) {
  const auto file = dir_ / "world.sqlite";
  auto r = run({"db", world_.portal, "-o", file});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first run stored the portal archive, so the appended archives come after it by archive_id:
  // the cell second and the repeated portal third.
  r = run({"db", world_.cell, world_.portal, "--append", "-o", file});
  EXPECT_EQ(r.status, 1) << r.err;  // the damaged record of the cell archive
  // Only the rows of this run are counted, again 35 for the same two archives.
  EXPECT_EQ(r.out, "Wrote 35 rows in 13 tables to \"" + file.string() + "\"\n");
  const auto archives = query(file, "SELECT archive_id, path FROM archives ORDER BY archive_id");
  ASSERT_EQ(archives.size(), 3u);
  EXPECT_EQ(archives[1]["path"], world_.cell.string());
  // Two of the three archives hold weenies, so grouping by archive gives two groups.
  EXPECT_EQ(query(file, "SELECT count(*) AS n FROM weenies GROUP BY archive_id").size(), 2u);
  EXPECT_EQ(query(file, "SELECT count(*) AS n FROM pragma_foreign_key_check")[0]["n"], 0);

  // A failed run leaves the old file, byte for byte.
  const auto before = testing::read_file(file);
  // A file that is not a database gives the read failure; an empty file with a -wal file beside it
  // gives the write failure.
  std::ofstream(dir_ / "other.sqlite") << "no database";
  std::ofstream(dir_ / "logged.sqlite") << "";
  std::ofstream(dir_ / "logged.sqlite-wal") << "";
  const struct {
    std::vector<std::string> args;
    const char* error;
  } failures[] = {
      {{"db", world_.portal, (dir_ / "missing.dat").string(), "--append", "-o", file.string()},
       "Error: "},
      {{"db", world_.portal, "--append", "-o", (dir_ / "other.sqlite").string()},
       "Error: could not read the database: "},
      {{"db", world_.portal, "--append", "-o", (dir_ / "logged.sqlite").string()},
       "Error: could not write "},
  };
  for (const auto& failure : failures) {
    r = run(failure.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with(failure.error)) << r.err;
  }
  EXPECT_EQ(testing::read_file(file), before);
  EXPECT_EQ(testing::read_file(dir_ / "other.sqlite"), "no database");
  // The failed run leaves the existing -wal file in place.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "logged.sqlite-wal"));
}

TEST_F(WorldCommandTest, DumpPrintsTheRowsOfTheDatabase) {
  const auto file = build_database();
  for (const char* table : kTables) {
    auto r = run({"dump", world_.portal, world_.cell, "--table", table});
    // Only the objects table reads the damaged landblock, so only its dump ends with status 1.
    const bool has_damage = std::string_view(table) == "objects";
    EXPECT_EQ(r.status, has_damage ? 1 : 0) << table << r.err;
    const auto lines = json_lines(r.out);
    // Rows come in the order of the tables' primary keys.
    const std::string order(dat::world_table(*dat::world_table_named(table)).primary_key);
    const auto rows = query(file, std::string("SELECT * FROM ") + table + " ORDER BY " + order);
    ASSERT_EQ(lines.size(), rows.size()) << table;
    EXPECT_FALSE(rows.empty()) << table;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<std::string> line_keys, row_keys;
      for (const auto& [key, value] : lines[i].items()) line_keys.push_back(key);
      for (const auto& [key, value] : rows[i].items()) row_keys.push_back(key);
      // Each line and its row must carry the same column names in the same iteration order before
      // their values are compared.
      ASSERT_EQ(line_keys, row_keys) << table;
      for (const auto& key : line_keys) {
        expect_same(lines[i][key], rows[i][key], std::string(table) + "." + key);
      }
    }
  }
}

TEST_F(WorldCommandTest, DumpPrintsTheLookupTablesViewsAndSearchTablesAsTheDatabaseHoldsThem) {
  const auto file = build_database();
  std::vector<std::string> objects;
  // Position 0 picks one dravik_metadata row per object. Those world_table_named does not know are
  // the lookup tables, views and search tables, 13 of them.
  for (const Json& row : query(file, "SELECT object FROM dravik_metadata WHERE position = 0")) {
    const auto object = row["object"].get<std::string>();
    if (!dat::world_table_named(object)) objects.push_back(object);
  }
  EXPECT_EQ(objects.size(), 13u);
  for (const std::string& object : objects) {
    // Each object is dumped from both archives, so every run meets the damaged landblock and ends
    // with status 1.
    auto r = run({"dump", world_.portal, world_.cell, "--table", object, "--threads", "2"});
    EXPECT_EQ(r.status, 1) << object << r.err;  // the damaged record, named once
    EXPECT_TRUE(r.err.starts_with("skip: 0x0303 LandblockInfo unpack failed:")) << r.err;
    const auto lines = json_lines(r.out);
    const auto rows = query(file, "SELECT * FROM " + object);
    EXPECT_FALSE(rows.empty()) << object;
    // Lines are compared whole with the rows in the database's own order, with no conversion of
    // ids or floats.
    EXPECT_EQ(lines, rows) << object;
  }
}

TEST_F(WorldCommandTest, TheDatabaseHoldsWhatTheOtherCommandsPrint) {
  const auto file = build_database();

  // Weenies: weenie --wcid --json, property by property.
  const char* kinds[][2] = {{"int", "weenie_int"},       {"int64", "weenie_int64"},
                            {"bool", "weenie_bool"},     {"float", "weenie_float"},
                            {"string", "weenie_string"}, {"data_id", "weenie_data_id"},
                            {"instance_id", "weenie_instance_id"}};
  // The world holds three weenies; each is looked up through --wcid by its table_key column.
  const auto weenies = query(file, "SELECT * FROM weenies ORDER BY weenie_id");
  ASSERT_EQ(weenies.size(), 3u);
  for (const Json& weenie : weenies) {
    const std::string key = std::to_string(weenie["table_key"].get<std::int64_t>());
    auto r = run({"weenie", world_.portal, "--wcid", key, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json printed = json_document(r.out);
    for (const char* column : {"file_id", "wcid", "weenie_type", "name", "icon_id"}) {
      expect_same(printed[column], weenie[column], column);
    }
    for (const auto& [member, table] : kinds) {
      // One query per property kind for this weenie. The counts must match, and then each row's
      // value is checked under its key.
      const auto rows = query(file, std::string("SELECT key, value FROM ") + table +
                                        " WHERE weenie_id = " + weenie["weenie_id"].dump() +
                                        " ORDER BY key");
      const Json& bag = printed["properties"][member];
      ASSERT_EQ(bag.size(), rows.size()) << member;
      for (const Json& row : rows) {
        // JSON maps are keyed by the decimal key as a string, so a row with key 22 is looked up as
        // bag["22"].
        expect_same(bag[std::to_string(row["key"].get<std::int64_t>())], row["value"], member);
      }
    }
  }

  // Spells: spell-export, field by field.
  auto r = run({"spell-export", world_.portal});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json exported = Json::parse(r.out);
  const auto spells = query(file, "SELECT * FROM spells ORDER BY spell_id");
  ASSERT_EQ(spells.size(), exported["spells"].size());
  for (const Json& spell : spells) {
    // Each spell row carries the file id of the one exported spell table.
    EXPECT_EQ(spell["file_id"], exported["fileId"]);
    const Json& fields = exported["spells"][std::to_string(spell["spell_id"].get<std::int64_t>())];
    // The field names of spell-export are the spells columns, so each field finds its column by
    // name.
    for (const auto& [field, value] : fields.items()) expect_same(value, spell[field], field);
  }

  // Objects: the batch's lines over every landblock, in order.
  r = run({"landblock-objects-batch", world_.cell}, "0x0101FFFF\n0x0202FFFF\n0x0303FFFF\n");
  EXPECT_EQ(r.status, 1);
  const auto lines = json_lines(r.out);
  // Sorted by archive, index entry and ordinal, the rows line up with the batch's output order.
  const auto objects =
      query(file, "SELECT * FROM objects ORDER BY archive_id, entry_index, ordinal");
  ASSERT_EQ(lines.size(), objects.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    expect_same(lines[i]["lb"], objects[i]["landblock"], "lb");
    expect_same(lines[i]["id"], objects[i]["model_id"], "id");
    for (const char* axis : {"x", "y", "z", "qw", "qx", "qy", "qz"}) {
      expect_same(lines[i][axis], objects[i][axis], axis);
    }
  }
  EXPECT_EQ(objects[2]["kind"], "building");

  // The schools' names are those spell-export takes.
  for (const Json& spell : query(file, "SELECT spell_id, school_name FROM spells_named")) {
    r = run({"spell-export", world_.portal, "--schools", spell["school_name"].get<std::string>()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Json::parse(r.out)["spells"].contains(std::to_string(spell["spell_id"].get<int>())));
  }

  // Entries: list --jsonl of the cell archive.
  r = run({"list", world_.cell, "--jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto listed = json_lines(r.out);
  // archive_id 2 is the cell archive, the second path given to db.
  const auto entries = query(file, "SELECT * FROM entries WHERE archive_id = 2 ORDER BY entry_index");
  ASSERT_EQ(listed.size(), entries.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    expect_same(listed[i]["id"], entries[i]["file_id"], "id");
    EXPECT_EQ(listed[i]["type"], entries[i]["type_code"]);
    EXPECT_EQ(listed[i]["label"], entries[i]["type_label"]);
    EXPECT_EQ(listed[i]["size"], entries[i]["size"]);
    EXPECT_EQ(listed[i]["flags"], entries[i]["flags"]);
  }

  // Landblocks: the landblock report.
  r = run({"landblock", world_.cell, "0x0202FFFF"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Has Objects:     false\n"), std::string::npos);
  EXPECT_NE(r.out.find("160 "), std::string::npos);
  const auto landblock = query(file, "SELECT * FROM landblocks WHERE landblock = 0x0202");
  ASSERT_EQ(landblock.size(), 1u);
  EXPECT_EQ(landblock[0]["has_objects"], 0);
  EXPECT_EQ(landblock[0]["height_min"], 0);
  EXPECT_EQ(landblock[0]["height_max"], 160);
}

TEST_F(WorldCommandTest, AConvertedVraGivesTheSameRecords) {
  const auto vra = dir_ / "world.vra";
  auto r = run({"convert", world_.portal, world_.cell, "-c", "-o", vra});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* table : kTables) {
    // archives and entries describe where records sit, which differs between the two inputs, so
    // these tables are skipped.
    if (std::string_view(table) == "archives" || std::string_view(table) == "entries") continue;
    const auto from_dat = run({"dump", world_.portal, world_.cell, "--table", table});
    const auto from_vra = run({"dump", vra, "--table", table, "--threads", "2"});
    // The same rows but for where they come from: one archive, other places in its index.
    const auto without_place = [](const std::string& out) {
      auto lines = json_lines(out);
      for (Json& line : lines) {
        line.erase("archive_id");
        line.erase("entry_index");
      }
      return lines;
    };
    EXPECT_EQ(without_place(from_vra.out), without_place(from_dat.out)) << table;
    // The damaged record must fail both runs alike.
    EXPECT_EQ(from_vra.status, from_dat.status) << table;
  }
  // The converted world has no spells under eor/cell, so this dump prints nothing and succeeds.
  r = run({"dump", vra, "--table", "spells", "--namespace", "eor/cell"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(WorldCommandTest, AnUnreadableOrRepeatedWeenieTableIsASkipInDbAndDump) {
  // A one-entry weenie table at id, whose entry is keyed by wcid and has class id wcid.
  const auto table = [](std::uint32_t id, std::uint32_t wcid) {
    return testing::WeenieTableBuilder(id).add(wcid, testing::WeenieBuilder(wcid, 1)).build();
  };
  // The first entry of 0x0E000100 stands; its repeat, and the table cut
  // short, are named.
  const auto vra = dir_ / "tables.vra";
  // crafted_vra takes the entries as given, so two can share an id; the third table is cut to its
  // first 10 bytes.
  testing::write_file(vra, testing::crafted_vra({
                               {"eor/portal", 0x0E000100, 0x0E, table(0x0E000100, 1)},
                               {"eor/portal", 0x0E000100, 0x0E, table(0x0E000100, 2)},
                               {"eor/portal", 0x0E000101, 0x0E, table(0x0E000101, 3).substr(0, 10)},
                           }));
  // The skips come in index order: first the repeated id, then the cut-short table.
  const std::string skips =
      "skip: 0x0E000100 WeenieTable occurs twice in the index\n"
      "skip: 0x0E000101 WeenieTable unpack failed: ";
  auto dumped = run({"dump", vra, "--table", "weenies", "--threads", "2"});
  EXPECT_EQ(dumped.status, 1);
  EXPECT_TRUE(dumped.err.starts_with(skips)) << dumped.err;
  EXPECT_TRUE(dumped.err.ends_with("\nError: records that could not be read: 2\n")) << dumped.err;
  const auto lines = json_lines(dumped.out);
  // Only the first 0x0E000100 entry is kept, the one with class id 1.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["wcid"], "0x00000001");
  const auto file = dir_ / "tables.sqlite";
  auto written = run({"db", vra, "-o", file});
  EXPECT_EQ(written.status, 1);
  EXPECT_TRUE(written.err.starts_with(skips)) << written.err;
  // db keeps the same single weenie.
  EXPECT_EQ(query(file, "SELECT count(*) AS n FROM weenies")[0]["n"], 1);
}

TEST_F(WorldCommandTest, WeenieByClassIdTakesTheFormOfWeenie) {
  // Found by class id, the record prints in the same form as weenie by file id, here from table
  // 0x0E000101.
  auto r = run({"weenie", world_.portal, "--wcid", "0x30"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "File ID:         0E000101\nWeenie Class ID: 00000030\nWeenie Type:     2\n"
            "Name:            Chest\nProperties (Int):    0\nProperties (Float):  0\n"
            "Properties (String): 1\nProperties (DID):    0\n");
  r = run({"weenie", world_.portal, "--wcid", "0x31"});
  // An absent class id is an error, status 1, unlike an absent file id in weenie's text form.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: No weenie with WCID 00000031 in the weenie tables\n");
  r = run({"weenie", world_.portal, "0x0E000100", "--wcid", "0x30"});
  // A file id together with --wcid is a usage error, status 2.
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace vandrel::tools
