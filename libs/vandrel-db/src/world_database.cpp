/*
 * Builds a world database inside a caller's descriptor through the fd VFS. open_in sets the page
 * size and turns off journal and sync, copies an existing database when appending, and begins one
 * transaction holding the schema. It then prepares one INSERT per world table and reads the first
 * free archive and weenie ids. insert binds a row into the matching statement, and its first
 * failure is kept in State and refuses every later call. finish checks that error, finalizes the
 * inserts, runs the index and search SQL with COMMIT and closes the connection.
 */
#include "vandrel/db/world_database.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "fd_vfs.hpp"
#include "vandrel/db/world_schema.hpp"

namespace vandrel::db {
namespace {

// A null handle means sqlite3_open_v2 could not allocate a connection, so no SQLite message is
// available.
dat::DatError sqlite_error(sqlite3* db, std::string_view doing) {
  return dat::DatError::output(
      fmt::format("could not {} the database: {}", doing, db ? sqlite3_errmsg(db) : "out of memory"));
}

// The first column of the first row of `sql`, or `otherwise` without one.
std::int64_t single_integer(sqlite3* db, const char* sql, std::int64_t otherwise) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = otherwise;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return value;
}

// Copies the database at `path` (read through SQLite, so that a log beside it
// is applied) into `into`, page by page.
dat::DatResult<void> copy_database(const std::filesystem::path& path, sqlite3* into) {
  // Every return path calls close, and sqlite3_close_v2 accepts a null handle. Each error message
  // is taken from `from` before the close that frees it.
  sqlite3* from = nullptr;
  const auto close = [&] { sqlite3_close_v2(from); };
  if (sqlite3_open_v2(path.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    auto error = sqlite_error(from, "read");
    close();
    return std::unexpected(error);
  }
  const std::int64_t version = single_integer(from, "PRAGMA user_version", -1);
  const std::int64_t archives = single_integer(
      from, "SELECT count(*) FROM sqlite_master WHERE name = 'archives'", 0);
  // The database is refused unless user_version matches and an object named archives exists.
  if (version != dat::kWorldSchemaVersion || archives != 1) {
    close();
    return std::unexpected(dat::DatError::output(fmt::format(
        "could not read the database: not a world database of schema version {}",
        dat::kWorldSchemaVersion)));
  }
  sqlite3_backup* backup = sqlite3_backup_init(into, "main", from, "main");
  if (!backup) {
    close();
    return std::unexpected(sqlite_error(into, "copy"));
  }
  // -1 copies every page in one step, so success is SQLITE_DONE and not SQLITE_OK.
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    auto error = sqlite_error(into, "copy");
    close();
    return std::unexpected(error);
  }
  close();
  return {};
}

}  // namespace

// Owns the connection and one prepared INSERT per world table, indexed by the WorldTable value.
// The destructor finalizes any statement still set and closes the connection. Both calls accept
// null.
struct WorldDatabase::State {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, dat::kWorldTableCount> inserts{};
  std::optional<dat::DatError> error;
  // Where the rows added by this run begin.
  std::int64_t first_archive_id = 1;
  std::int64_t first_weenie_id = 1;

  ~State() {
    for (sqlite3_stmt* statement : inserts) sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }
  // sqlite3_exec runs every statement in the text in turn and stops at the first that fails.
  dat::DatResult<void> exec(const std::string& sql, std::string_view doing) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(sqlite_error(db, doing));
    }
    return {};
  }
};

// These members are defined here, where State is complete, so unique_ptr<State> can be destroyed
// and moved.
WorldDatabase::WorldDatabase(std::unique_ptr<State> state) : state_(std::move(state)) {}
WorldDatabase::~WorldDatabase() = default;
WorldDatabase::WorldDatabase(WorldDatabase&&) noexcept = default;
WorldDatabase& WorldDatabase::operator=(WorldDatabase&&) noexcept = default;

dat::DatResult<WorldDatabase> WorldDatabase::create_in(int fd) {
  return open_in(fd, nullptr);
}

dat::DatResult<WorldDatabase> WorldDatabase::append_in(int fd,
                                                       const std::filesystem::path& existing) {
  return open_in(fd, &existing);
}

dat::DatResult<WorldDatabase> WorldDatabase::open_in(int fd,
                                                     const std::filesystem::path* existing) {
  // Any early return below destroys `state`, which closes the connection opened so far.
  if (detail::register_fd_vfs() != SQLITE_OK) {
    return std::unexpected(sqlite_error(nullptr, "open"));
  }
  auto state = std::make_unique<State>();
  const std::string name = detail::fd_database_name(fd);
  if (sqlite3_open_v2(name.c_str(), &state->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      detail::kVfsName) != SQLITE_OK) {
    return std::unexpected(sqlite_error(state->db, "open"));
  }
  // With extended result codes turned on, SQLite returns finer error codes from its calls.
  sqlite3_extended_result_codes(state->db, 1);
  // No journal: the whole file is thrown away when the build fails.
  const std::string pragmas =
      "PRAGMA page_size = 16384;\nPRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n"
      "PRAGMA locking_mode = EXCLUSIVE;\nPRAGMA cache_size = -49152;\nPRAGMA threads = 2;\n";
  if (auto set = state->exec(pragmas, "create"); !set) return std::unexpected(set.error());
  if (existing) {
    if (auto copied = copy_database(*existing, state->db); !copied) {
      return std::unexpected(copied.error());
    }
  }
  // The copy comes before BEGIN. An appended database keeps its own schema, and only a new one
  // gets world_schema_sql inside the transaction.
  std::string setup =
      fmt::format("PRAGMA user_version = {};\nBEGIN;\n", dat::kWorldSchemaVersion);
  if (!existing) setup += world_schema_sql();
  if (auto made = state->exec(setup, "create"); !made) return std::unexpected(made.error());
  // The first ids are the existing maximum plus one, so appended rows continue the numbering. A
  // new database reads NULL here and starts at 1.
  state->first_archive_id =
      single_integer(state->db, "SELECT max(archive_id) + 1 FROM archives", 1);
  state->first_weenie_id = single_integer(state->db, "SELECT max(weenie_id) + 1 FROM weenies", 1);
  for (std::size_t t = 0; t < dat::kWorldTableCount; ++t) {
    const dat::WorldTableInfo& table = dat::world_tables()[t];
    std::string sql = fmt::format("INSERT INTO {} VALUES (", table.name);
    // For a table of three columns, this builds "INSERT INTO name VALUES (?, ?, ?)".
    for (std::size_t i = 0; i < table.columns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    if (sqlite3_prepare_v3(state->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                           &state->inserts[t], nullptr) != SQLITE_OK) {
      return std::unexpected(sqlite_error(state->db, "create"));
    }
  }
  return WorldDatabase(std::move(state));
}

std::int64_t WorldDatabase::first_archive_id() const { return state_->first_archive_id; }
std::int64_t WorldDatabase::first_weenie_id() const { return state_->first_weenie_id; }

bool WorldDatabase::insert(dat::WorldTable table, std::span<const dat::WorldValue> values) {
  State& s = *state_;
  // A stored error refuses every later row without touching SQLite.
  if (s.error) return false;
  sqlite3_stmt* statement = s.inserts[static_cast<std::size_t>(table)];
  int rc = SQLITE_OK;
  // Values bind by position from 1. Binding stops at the first failure, and that failure is
  // recorded below.
  for (std::size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
    const int at = static_cast<int>(i + 1);
    const dat::WorldValue& value = values[i];
    // int64, double and string_view bind as their SQLite types, and any other alternative binds
    // NULL.
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, at, *number);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement, at, *real);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      // The statement runs before the text goes away.
      rc = sqlite3_bind_text64(statement, at, text->empty() ? "" : text->data(), text->size(),
                               SQLITE_STATIC,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(statement, at);
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(statement) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  if (rc != SQLITE_OK) s.error = sqlite_error(s.db, "write");
  // Every value is bound again for the next row.
  sqlite3_reset(statement);
  return !s.error;
}

const std::optional<dat::DatError>& WorldDatabase::error() const { return state_->error; }

dat::DatResult<void> WorldDatabase::finish() {
  State& s = *state_;
  // An insert that failed earlier makes finish fail with that same error, and nothing is
  // committed.
  if (s.error) return std::unexpected(*s.error);
  // The statements are finalized first because sqlite3_close returns SQLITE_BUSY while prepared
  // statements remain.
  for (sqlite3_stmt*& statement : s.inserts) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  // An empty R*Tree gives NULL, which becomes 0, so the new search rows are numbered after any ids
  // already present.
  const std::int64_t last_rtree_id =
      single_integer(s.db, "SELECT max(id) FROM objects_rtree", 0);
  // The search rows cover only archives from first_archive_id on, so an appended database indexes
  // just the archives added by this run.
  const std::string finish = world_index_sql() +
                             world_search_rows_sql(s.first_archive_id, last_rtree_id) +
                             "COMMIT;\n";
  if (auto made = s.exec(finish, "write"); !made) {
    return std::unexpected(made.error());
  }
  if (sqlite3_close(s.db) != SQLITE_OK) return std::unexpected(sqlite_error(s.db, "close"));
  // After a successful close the handle is cleared, so the destructor does not close it a second
  // time. If the close fails, the destructor's sqlite3_close_v2 tries again.
  s.db = nullptr;
  return {};
}

}  // namespace vandrel::db
