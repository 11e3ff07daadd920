// Writes the world database of one archive with the installed db library and
// names how many rows it holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/db/world_database.hpp"

namespace {

struct Sink : vandrel::dat::WorldRowSink {
  explicit Sink(vandrel::db::WorldDatabase& db) : db(db) {}
  bool row(vandrel::dat::WorldTable table, std::span<const vandrel::dat::WorldValue> values) override {
    return db.insert(table, values);
  }
  void skip(std::string_view) override {}
  vandrel::db::WorldDatabase& db;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto archive = vandrel::dat::Archive::open(argv[1]);
  if (!archive) return 1;
  const int fd = ::open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  auto db = vandrel::db::WorldDatabase::create_in(fd);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  Sink sink(*db);
  const vandrel::dat::Archive* archives[] = {&*archive};
  auto counts = vandrel::dat::write_world_rows(archives, {}, sink);
  if (!counts || !db->finish() || ::close(fd) != 0) return 1;
  std::printf("%llu rows, schema %d\n", static_cast<unsigned long long>(counts->total_rows()),
              vandrel::dat::kWorldSchemaVersion);
  return 0;
}
