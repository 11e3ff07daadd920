#include "vandrel/db/world_database.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "vandrel/dat/io/write_all.hpp"

namespace vandrel::db {
namespace {

using dat::WorldColumnKind;
using dat::WorldTable;

// ---- The database file as an open descriptor ----
//
// A VFS that opens the main database "vandrel-fd-N" as descriptor N and
// hands every other file (SQLite's temporary sort files) to the default VFS.

constexpr const char* kVfsName = "vandrel-fd";
constexpr std::string_view kFilePrefix = "vandrel-fd-";

struct FdFile {
  sqlite3_file base;
  int fd;
};

int fd_close(sqlite3_file*) { return SQLITE_OK; }  // the caller owns the descriptor

int fd_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int fd = reinterpret_cast<FdFile*>(file)->fd;
  auto* out = static_cast<char*>(buffer);
  int done = 0;
  while (done < amount) {
    const ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(amount - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SQLITE_IOERR_READ;
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  if (done == amount) return SQLITE_OK;
  std::memset(out + done, 0, static_cast<std::size_t>(amount - done));
  return SQLITE_IOERR_SHORT_READ;
}

int fd_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const int fd = reinterpret_cast<FdFile*>(file)->fd;
  const auto bytes = std::span(static_cast<const std::byte*>(buffer), static_cast<std::size_t>(amount));
  auto written = dat::write_all_at(fd, bytes, static_cast<std::uint64_t>(offset));
  if (written) return SQLITE_OK;
  return written.error().code() == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int fd_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return ::ftruncate(reinterpret_cast<FdFile*>(file)->fd, size) == 0 ? SQLITE_OK
                                                                      : SQLITE_IOERR_TRUNCATE;
}

int fd_sync(sqlite3_file*, int) { return SQLITE_OK; }  // the caller syncs the finished file

int fd_file_size(sqlite3_file* file, sqlite3_int64* size) {
  struct stat st {};
  if (::fstat(reinterpret_cast<FdFile*>(file)->fd, &st) != 0) return SQLITE_IOERR_FSTAT;
  *size = st.st_size;
  return SQLITE_OK;
}

// One connection uses the file, and nothing else knows it: no locks needed.
int fd_lock(sqlite3_file*, int) { return SQLITE_OK; }
int fd_check_reserved(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int fd_file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int fd_sector_size(sqlite3_file*) { return 4096; }
int fd_device_characteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kFdMethods = {
    1,           fd_close, fd_read,       fd_write,
    fd_truncate, fd_sync,  fd_file_size,  fd_lock,
    fd_lock,     fd_check_reserved, fd_file_control, fd_sector_size,
    fd_device_characteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

sqlite3_vfs g_vfs;

sqlite3_vfs* base_vfs() { return static_cast<sqlite3_vfs*>(g_vfs.pAppData); }

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const std::string_view text = name ? std::string_view(name) : std::string_view();
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || !text.starts_with(kFilePrefix)) {
    return base_vfs()->xOpen(base_vfs(), name, file, flags, out_flags);
  }
  int fd = -1;
  const auto digits = text.substr(kFilePrefix.size());
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (ec != std::errc() || end != digits.data() + digits.size() || fd < 0) return SQLITE_CANTOPEN;
  auto* fd_file = reinterpret_cast<FdFile*>(file);
  fd_file->base.pMethods = &kFdMethods;
  fd_file->fd = fd;
  if (out_flags) *out_flags = flags;
  return SQLITE_OK;
}

// No file beside the database exists or is removed.
int vfs_delete(sqlite3_vfs*, const char* name, int sync) {
  if (std::string_view(name).starts_with(kFilePrefix)) return SQLITE_OK;
  return base_vfs()->xDelete(base_vfs(), name, sync);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (std::string_view(name).starts_with(kFilePrefix)) {
    *result = 0;
    return SQLITE_OK;
  }
  return base_vfs()->xAccess(base_vfs(), name, flags, result);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (std::string_view(name).starts_with(kFilePrefix)) {
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
  }
  return base_vfs()->xFullPathname(base_vfs(), name, size, out);
}

int register_vfs() {
  static std::once_flag once;
  static int result = SQLITE_OK;
  std::call_once(once, [] {
    if ((result = sqlite3_initialize()) != SQLITE_OK) return;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) {
      result = SQLITE_ERROR;
      return;
    }
    g_vfs = *base;
    g_vfs.iVersion = std::min(base->iVersion, 2);
    g_vfs.szOsFile = std::max<int>(base->szOsFile, sizeof(FdFile));
    g_vfs.pNext = nullptr;
    g_vfs.zName = kVfsName;
    g_vfs.pAppData = base;
    g_vfs.xOpen = vfs_open;
    g_vfs.xDelete = vfs_delete;
    g_vfs.xAccess = vfs_access;
    g_vfs.xFullPathname = vfs_full_pathname;
    result = sqlite3_vfs_register(&g_vfs, 0);
  });
  return result;
}

// ---- The schema ----

std::string_view sql_type(WorldColumnKind kind) {
  switch (kind) {
    case WorldColumnKind::Real:
    case WorldColumnKind::Float32: return "REAL";
    case WorldColumnKind::Text:
    case WorldColumnKind::Components: return "TEXT";
    default: return "INTEGER";
  }
}

struct Index {
  WorldTable table;
  std::string_view columns;
};
constexpr Index kIndexes[] = {
    {WorldTable::Entries, "file_id"},
    {WorldTable::Spells, "spell_id"},
    {WorldTable::Spells, "file_id"},
    {WorldTable::Weenies, "wcid"},
    {WorldTable::Weenies, "file_id"},
    {WorldTable::WeenieInt, "key, value"},
    {WorldTable::WeenieInt64, "key, value"},
    {WorldTable::WeenieBool, "key, value"},
    {WorldTable::WeenieFloat, "key, value"},
    {WorldTable::WeenieString, "key, value"},
    {WorldTable::WeenieDataId, "key, value"},
    {WorldTable::WeenieInstanceId, "key, value"},
    {WorldTable::Landblocks, "landblock"},
    {WorldTable::Objects, "landblock"},
    {WorldTable::Objects, "model_id"},
};

// The property tables are kept in (weenie_id, key) order, the order the rows
// come in: that key is their primary key, with no row id beside it.
bool is_property_table(std::string_view name) { return name.starts_with("weenie_"); }

dat::DatError sqlite_error(sqlite3* db, std::string_view doing) {
  return dat::DatError::output(
      fmt::format("could not {} the database: {}", doing, db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

std::string world_table_sql() {
  std::string sql;
  for (const dat::WorldTableInfo& table : dat::world_tables()) {
    sql += fmt::format("CREATE TABLE {} (", table.name);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const dat::WorldColumn& column = table.columns[i];
      sql += fmt::format("{}{} {}", i ? ", " : "", column.name, sql_type(column.kind));
      // The row ids others refer to are the tables' own row ids.
      if (i == 0 && (table.name == "archives" || table.name == "weenies")) sql += " PRIMARY KEY";
    }
    sql += is_property_table(table.name) ? ", PRIMARY KEY (weenie_id, key)) WITHOUT ROWID;\n"
                                         : ");\n";
  }
  return sql;
}

std::string world_index_sql() {
  std::string sql;
  for (const Index& index : kIndexes) {
    const std::string_view table = dat::world_table(index.table).name;
    std::string name = fmt::format("{}_{}", table, index.columns);
    std::erase(name, ' ');
    std::ranges::replace(name, ',', '_');
    sql += fmt::format("CREATE INDEX {} ON {} ({});\n", name, table, index.columns);
  }
  return sql;
}

struct WorldDatabase::State {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, dat::kWorldTableCount> inserts{};
  std::optional<dat::DatError> error;

  ~State() {
    for (sqlite3_stmt* statement : inserts) sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }
  dat::DatResult<void> exec(const std::string& sql, std::string_view doing) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(sqlite_error(db, doing));
    }
    return {};
  }
};

WorldDatabase::WorldDatabase(std::unique_ptr<State> state) : state_(std::move(state)) {}
WorldDatabase::~WorldDatabase() = default;
WorldDatabase::WorldDatabase(WorldDatabase&&) noexcept = default;
WorldDatabase& WorldDatabase::operator=(WorldDatabase&&) noexcept = default;

dat::DatResult<WorldDatabase> WorldDatabase::create_in(int fd) {
  if (register_vfs() != SQLITE_OK) return std::unexpected(sqlite_error(nullptr, "open"));
  auto state = std::make_unique<State>();
  const std::string name = fmt::format("{}{}", kFilePrefix, fd);
  if (sqlite3_open_v2(name.c_str(), &state->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      kVfsName) != SQLITE_OK) {
    return std::unexpected(sqlite_error(state->db, "open"));
  }
  sqlite3_extended_result_codes(state->db, 1);
  // No journal: the whole file is thrown away when the build fails.
  const std::string setup = fmt::format(
      "PRAGMA page_size = 16384;\nPRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\nPRAGMA locking_mode = EXCLUSIVE;\n"
      "PRAGMA cache_size = -49152;\nPRAGMA threads = 2;\nPRAGMA user_version = {};\nBEGIN;\n{}",
      dat::kWorldSchemaVersion, world_table_sql());
  if (auto made = state->exec(setup, "create"); !made) return std::unexpected(made.error());
  for (std::size_t t = 0; t < dat::kWorldTableCount; ++t) {
    const dat::WorldTableInfo& table = dat::world_tables()[t];
    std::string sql = fmt::format("INSERT INTO {} VALUES (", table.name);
    for (std::size_t i = 0; i < table.columns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    if (sqlite3_prepare_v3(state->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                           &state->inserts[t], nullptr) != SQLITE_OK) {
      return std::unexpected(sqlite_error(state->db, "create"));
    }
  }
  return WorldDatabase(std::move(state));
}

bool WorldDatabase::insert(dat::WorldTable table, std::span<const dat::WorldValue> values) {
  State& s = *state_;
  if (s.error) return false;
  sqlite3_stmt* statement = s.inserts[static_cast<std::size_t>(table)];
  int rc = SQLITE_OK;
  for (std::size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
    const int at = static_cast<int>(i + 1);
    const dat::WorldValue& value = values[i];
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
  if (s.error) return std::unexpected(*s.error);
  for (sqlite3_stmt*& statement : s.inserts) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (auto made = s.exec(world_index_sql() + "COMMIT;\n", "write"); !made) {
    return std::unexpected(made.error());
  }
  if (sqlite3_close(s.db) != SQLITE_OK) return std::unexpected(sqlite_error(s.db, "close"));
  s.db = nullptr;
  return {};
}

}  // namespace vandrel::db
