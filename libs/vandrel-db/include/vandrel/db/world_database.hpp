#pragma once
// WorldDatabase: the world rows (vandrel/dat/archive/world_rows.hpp) written
// into a new SQLite database, one table per world table, in one transaction;
// the indexes are made once every row is in. PRAGMA user_version holds
// dat::kWorldSchemaVersion.
//
// The database is built in a file the caller has open: a regular, empty file
// that takes positioned writes, such as the temporary file of a safe output
// writer. SQLite reads and writes it through that descriptor alone and makes
// no other file beside it (no journal: a failed build is thrown away whole by
// the caller). The caller keeps the descriptor open until finish() returns
// and syncs the file itself.
//
//   auto database = vandrel::db::WorldDatabase::create_in(fd);
//   dat::write_world_rows(archives, options, sink_calling_database_insert);
//   database->finish();
//
// write_world_database (world_database_writer.hpp) does all of that with the
// database as its own sink.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::db {

class WorldDatabase {
 public:
  // Creates the tables and begins the transaction. Errors: Output, with
  // SQLite's message.
  [[nodiscard]] static dat::DatResult<WorldDatabase> create_in(int fd);

  // One row; false when SQLite refused it (error() says why), and every
  // later call is refused too.
  bool insert(dat::WorldTable table, std::span<const dat::WorldValue> values);
  const std::optional<dat::DatError>& error() const;

  // Makes the indexes, commits and closes the database.
  [[nodiscard]] dat::DatResult<void> finish();

  ~WorldDatabase();
  WorldDatabase(WorldDatabase&&) noexcept;
  WorldDatabase& operator=(WorldDatabase&&) noexcept;

 private:
  struct State;
  explicit WorldDatabase(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The statements that make the tables, then those that make the indexes,
// each ending in ";\n".
std::string world_table_sql();
std::string world_index_sql();

}  // namespace vandrel::db
