/*
 * Builds and removes the -wal, -shm and -journal names that SQLite keeps beside a database.
 */
#include "vandrel/db/side_files.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::db {

std::array<std::filesystem::path, 3> side_files(const std::filesystem::path& database) {
  const std::string& name = database.native();
  // Each suffix is appended to the whole path: "w.db" gives "w.db-wal".
  return {name + "-wal", name + "-shm", name + "-journal"};
}

dat::DatResult<void> remove_side_files(const std::filesystem::path& database) {
  for (const auto& path : side_files(database)) {
    // A file that is already absent counts as removed. The first other failure stops the loop,
    // leaving any later files in place.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    const int code = errno;
    return std::unexpected(
        dat::DatError::in_context(fmt::format("Failed to remove {}", dat::quote(path.native())),
                                  dat::IoError::from_errno(code)));
  }
  return {};
}

}  // namespace vandrel::db
