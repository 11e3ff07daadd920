#pragma once
// WorldDatabase: the world rows (vandrel/dat/archive/world_rows.hpp) written
// into a SQLite database of the schema world_schema.hpp makes, new or a copy
// of an older one that rows are added to, in one transaction; the indexes and
// search tables are made once every row is in. PRAGMA user_version holds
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

#include <cstdint>
#include <filesystem>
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
  // Copies the world database at `existing` (of this schema version) into
  // `fd` to add rows to it, the archives numbered on from its last.
  // Errors: Output, with SQLite's message or "not a world database of
  // schema version 2".
  [[nodiscard]] static dat::DatResult<WorldDatabase> append_in(
      int fd, const std::filesystem::path& existing);

  // The archive_id and weenie_id the first rows added take (1 in a new
  // database): the walk's WorldRowOptions.
  std::int64_t first_archive_id() const;
  std::int64_t first_weenie_id() const;

  // One row; false when SQLite refused it (error() says why), and every
  // later call is refused too.
  bool insert(dat::WorldTable table, std::span<const dat::WorldValue> values);
  const std::optional<dat::DatError>& error() const;

  // Makes the indexes, fills the search tables for the archives added,
  // commits and closes the database.
  [[nodiscard]] dat::DatResult<void> finish();

  ~WorldDatabase();
  WorldDatabase(WorldDatabase&&) noexcept;
  WorldDatabase& operator=(WorldDatabase&&) noexcept;

 private:
  struct State;
  explicit WorldDatabase(std::unique_ptr<State> state);
  static dat::DatResult<WorldDatabase> open_in(int fd, const std::filesystem::path* existing);
  std::unique_ptr<State> state_;
};


}  // namespace vandrel::db
