// db's output file: an older database's write-ahead log, its index and a
// journal beside the output never reach the new database, and a FIFO or
// device is refused before anything is opened.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vandrel/testing/process.hpp"
#include "vandrel/testing/world_builder.hpp"

namespace vandrel::tools {
namespace {

namespace fs = std::filesystem;

bool exec(sqlite3* db, const char* sql) {
  const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  EXPECT_TRUE(ok) << sql << ": " << sqlite3_errmsg(db);
  return ok;
}

// An old database in WAL mode whose table `stale` and its rows are only in
// the log: nothing is ever checkpointed into the file.
sqlite3* write_wal_database(const fs::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  exec(db, "PRAGMA journal_mode = WAL");
  exec(db, "PRAGMA wal_autocheckpoint = 0");
  exec(db, "CREATE TABLE stale (name TEXT)");
  exec(db, "INSERT INTO stale VALUES ('old'), ('older')");
  return db;
}

// The first column of each row a query gives, as text.
std::vector<std::string> column(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

class DbOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { world_ = testing::write_small_world(dir_.path()); }
  testing::RunResult db(const fs::path& out, const char* timeout = "60") {
    return testing::run_process({"/usr/bin/env", "timeout", timeout, DRAVIK_BINARY, "db",
                                 world_.portal.string(), "-o", out.string()});
  }
  testing::TempDir dir_;
  testing::SmallWorld world_;
};

TEST_F(DbOutputTest, AnOlderDatabasesLogNeverReachesTheNewOne) {
  enum class Writer { Held, Killed, Journal };
  const struct {
    const char* name;
    Writer writer;
  } cases[] = {{"held.sqlite", Writer::Held},
               {"killed.sqlite", Writer::Killed},
               {"journal.sqlite", Writer::Journal}};
  for (const auto& [name, writer] : cases) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / name;
    sqlite3* held = nullptr;
    if (writer == Writer::Held) {
      held = write_wal_database(file);  // open while db replaces the file
    } else if (writer == Writer::Killed) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        write_wal_database(file);
        ::_exit(0);  // dies without closing: the log stays, never checkpointed
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    } else {
      // A rollback journal left beside the name by someone else's crash.
      testing::write_file(fs::path(file.native() + "-journal"), std::string(4096, 'j'));
    }
    if (writer != Writer::Journal) {
      ASSERT_GT(fs::file_size(file.native() + "-wal"), 0u);
    }

    const auto r = db(file);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* side : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(file.native() + side)) << side;
    }
    // Only the new rows: no stale table, the world's tables whole.
    EXPECT_EQ(column(file, "SELECT name FROM sqlite_master WHERE name = 'stale'"),
              std::vector<std::string>{});
    EXPECT_EQ(column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_FALSE(column(file, "SELECT name FROM weenies").empty());
    // A rollback-journal database (format bytes 1, 1), which leaves no log of its own.
    const std::string header = testing::read_file(file).substr(18, 2);
    EXPECT_EQ(header, std::string("\x01\x01", 2));
    EXPECT_FALSE(fs::exists(file.native() + "-wal"));
    if (held) {
      // The old writer goes on with the old file, unseen by the new one.
      exec(held, "INSERT INTO stale VALUES ('late')");
      sqlite3_close(held);
      EXPECT_EQ(column(file, "SELECT name FROM sqlite_master WHERE name = 'stale'"),
                std::vector<std::string>{});
    }
  }
}

TEST_F(DbOutputTest, AFifoOrDeviceIsRefusedAtOnce) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const fs::path& out : {fifo, fs::path("/dev/null")}) {
    const auto r = db(out, "10");  // a FIFO's open would wait for a reader
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "Error: could not write \"" + out.string() +
                         "\": a database needs a regular file\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vandrel::tools
