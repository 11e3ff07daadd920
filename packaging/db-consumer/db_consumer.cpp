// Writes the world database of one archive with the installed db library and
// names how many rows it holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/db/world_database_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto archive = vandrel::dat::Archive::open(argv[1]);
  if (!archive) return 1;
  const int fd = ::open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  const vandrel::dat::Archive* archives[] = {&*archive};
  auto counts = vandrel::db::write_world_database(fd, archives, {});
  if (!counts) {
    std::fprintf(stderr, "%s\n", counts.error().message().c_str());
    return 1;
  }
  if (::close(fd) != 0) return 1;
  std::printf("%llu rows, schema %d\n", static_cast<unsigned long long>(counts->total_rows()),
              vandrel::dat::kWorldSchemaVersion);
  return 0;
}
