/*
 * Writes world rows into a SQLite database held on a file descriptor, either a new one or one that
 * adds to an existing database file. A private sink passes each row to WorldDatabase::insert and
 * each skip notice to the optional callback. Archive and weenie ids are numbered on from the
 * database's first free ids. Errors are returned in order: from opening, from the row walk, from
 * an insert, then from finish.
 */
#include "vandrel/db/world_database_writer.hpp"

#include "vandrel/db/world_database.hpp"

namespace vandrel::db {
namespace {

class DatabaseSink final : public dat::WorldRowSink {
 public:
  DatabaseSink(WorldDatabase& database, const SkipNotice& skip)
      : database_(database), skip_(skip) {}
  // The insert's result goes back to the walk, so a failed insert can stop it.
  bool row(dat::WorldTable table, std::span<const dat::WorldValue> values) override {
    return database_.insert(table, values);
  }
  void skip(std::string_view notice) override {
    if (skip_) skip_(notice);
  }

 private:
  WorldDatabase& database_;
  // Held by reference, so the callback must outlive the sink; here both live in
  // write_world_database's scope.
  const SkipNotice& skip_;
};

}  // namespace

dat::DatResult<dat::WorldRowCounts> write_world_database(
    int fd, std::span<const dat::Archive* const> archives, const dat::WorldRowOptions& options,
    const SkipNotice& skip, const std::filesystem::path* append_to) {
  auto database = append_to ? WorldDatabase::append_in(fd, *append_to) : WorldDatabase::create_in(fd);
  if (!database) return std::unexpected(std::move(database.error()));
  DatabaseSink sink(*database, skip);
  // The caller's options are copied, and only the two first ids change, so new rows follow those
  // already in an appended database.
  dat::WorldRowOptions numbered = options;
  numbered.first_archive_id = database->first_archive_id();
  numbered.first_weenie_id = database->first_weenie_id();
  auto counts = dat::write_world_rows(archives, numbered, sink);
  if (!counts) return counts;
  // An insert error the database keeps is reported even when the walk itself succeeded.
  if (database->error()) return std::unexpected(*database->error());
  if (auto finished = database->finish(); !finished) return std::unexpected(finished.error());
  return counts;
}

}  // namespace vandrel::db
