#pragma once
// The files SQLite keeps beside a database: its write-ahead log ("-wal"), the
// log's shared index ("-shm") and its rollback journal ("-journal"). SQLite
// applies whichever it finds to the database of that name at its next open,
// whatever file the name now holds: an old database's log left beside a new
// one brings the old pages back into it. A writer that replaces a database
// removes them first.

#include <array>
#include <filesystem>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::db {

// The three side files of `database`, in the order above.
std::array<std::filesystem::path, 3> side_files(const std::filesystem::path& database);

// Removes each side file of `database` that exists. A process that still has
// the old database open keeps its own log and goes on with the old file.
// Errors: Io, naming the file ("Failed to remove {path:?}").
[[nodiscard]] dat::DatResult<void> remove_side_files(const std::filesystem::path& database);

}  // namespace vandrel::db
