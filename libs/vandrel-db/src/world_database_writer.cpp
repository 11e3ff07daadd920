#include "vandrel/db/world_database_writer.hpp"

#include "vandrel/db/world_database.hpp"

namespace vandrel::db {
namespace {

class DatabaseSink final : public dat::WorldRowSink {
 public:
  DatabaseSink(WorldDatabase& database, const SkipNotice& skip)
      : database_(database), skip_(skip) {}
  bool row(dat::WorldTable table, std::span<const dat::WorldValue> values) override {
    return database_.insert(table, values);
  }
  void skip(std::string_view notice) override {
    if (skip_) skip_(notice);
  }

 private:
  WorldDatabase& database_;
  const SkipNotice& skip_;
};

}  // namespace

dat::DatResult<dat::WorldRowCounts> write_world_database(
    int fd, std::span<const dat::Archive* const> archives, const dat::WorldRowOptions& options,
    const SkipNotice& skip) {
  auto database = WorldDatabase::create_in(fd);
  if (!database) return std::unexpected(std::move(database.error()));
  DatabaseSink sink(*database, skip);
  auto counts = dat::write_world_rows(archives, options, sink);
  if (!counts) return counts;
  if (database->error()) return std::unexpected(*database->error());
  if (auto finished = database->finish(); !finished) return std::unexpected(finished.error());
  return counts;
}

}  // namespace vandrel::db
