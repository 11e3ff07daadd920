/*
 * Reads one object of the world database that is not a world table, such as a lookup table, view
 * or virtual table, and passes its rows on as JSON lines. read_world_object accepts only names
 * from world_object_names. It opens the database read-only through the descriptor-backed VFS and
 * steps through SELECT * on that object. append_row renders each row as one compact JSON object
 * with its own newline. Rows build up into blocks of about 256 KiB for the callback, which can end
 * the read early by returning false.
 */
#include "vandrel/db/world_object_lines.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <sqlite3.h>

#include "fd_vfs.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/common/json_writer.hpp"
#include "vandrel/db/world_schema.hpp"

namespace vandrel::db {
namespace {

// With no handle there is no SQLite message, so the text falls back to out of memory.
dat::DatError read_error(sqlite3* db) {
  return dat::DatError::output(fmt::format("could not read the database: {}",
                                           db ? sqlite3_errmsg(db) : "out of memory"));
}

// One row as a compact JSON object.
void append_row(common::JsonWriter& w, sqlite3_stmt* statement, std::string& out) {
  // The one writer is reused for every row, so it is reset before each object.
  w.reset();
  w.begin_object();
  for (int i = 0; i < sqlite3_column_count(statement); ++i) {
    w.key(sqlite3_column_name(statement, i));
    switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER: w.integer(sqlite3_column_int64(statement, i)); break;
      case SQLITE_FLOAT: w.number(sqlite3_column_double(statement, i)); break;
      case SQLITE_NULL: w.null(); break;
      // TEXT and BLOB values both land here. The length comes from sqlite3_column_bytes, read
      // after the text pointer, so embedded NULs are kept. A null pointer becomes an empty string.
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        w.string(std::string_view(text ? text : "",
                                  static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
      }
    }
  }
  w.end_object();
  // If the writer yields no document, only the newline is added.
  if (auto document = w.document()) out.append(*document);
  out += '\n';
}

}  // namespace

std::vector<std::string> world_object_names() {
  std::vector<std::string> names;
  for (const MetadataRow& row : world_metadata()) {
    // Column rows and world tables are dropped, leaving each remaining object's own row.
    if (!row.column.empty() || dat::world_table_named(row.object)) continue;
    // Keeps the first occurrence of each name, in metadata order.
    if (std::ranges::find(names, row.object) == names.end()) names.push_back(row.object);
  }
  return names;
}

dat::DatResult<void> read_world_object(int fd, std::string_view object,
                                       const std::function<bool(std::string_view)>& lines) {
  const auto names = world_object_names();
  if (std::ranges::find(names, object) == names.end()) {
    return std::unexpected(dat::DatError::output(fmt::format("no table {}", object)));
  }
  if (detail::register_fd_vfs() != SQLITE_OK) return std::unexpected(read_error(nullptr));
  sqlite3* raw = nullptr;
  const std::string name = detail::fd_database_name(fd);
  const int opened = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READONLY, detail::kVfsName);
  // The handle is closed even when opening fails, since SQLite can hand back a handle together
  // with an error.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (opened != SQLITE_OK) return std::unexpected(read_error(raw));
  // The name is one of the schema's own: no quoting needed.
  const std::string sql = fmt::format("SELECT * FROM {}", object);
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &raw_statement, nullptr) != SQLITE_OK) {
    return std::unexpected(read_error(raw));
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement,
                                                                        sqlite3_finalize);
  common::JsonWriter w(common::JsonLayout::Compact, common::InvalidText::Replace);
  std::string block;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw_statement)) == SQLITE_ROW) {
    append_row(w, raw_statement, block);
    // 256u << 10 is 262144 bytes. A block is passed on after the row that reaches that size, so it
    // can run a little over.
    if (block.size() >= (256u << 10)) {
      // A callback that returns false ends the read as a success, and the rest of the rows are
      // never stepped.
      if (!lines(block)) return {};
      block.clear();
    }
  }
  // Any step result other than SQLITE_DONE, such as a busy or corrupt database, is reported as a
  // read error.
  if (rc != SQLITE_DONE) return std::unexpected(read_error(raw));
  // The last partial block is passed on, and its callback result is not checked.
  if (!block.empty()) lines(block);
  return {};
}

}  // namespace vandrel::db
