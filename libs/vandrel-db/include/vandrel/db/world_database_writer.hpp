#pragma once
// write_world_database: the archives' world rows walked straight into a new
// WorldDatabase built in `fd` (an open, empty, regular file the caller keeps
// open and syncs, as WorldDatabase::create_in asks). The database is its
// own row sink: a front end gives the descriptor and says what to do with
// the notices of damaged records left out.
//
//   auto counts = vandrel::db::write_world_database(fd, archives, options,
//       [](std::string_view notice) { print_line(notice); });

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::db {

// Called with each "skip: …" notice (no line feed), in the walk's order.
using SkipNotice = std::function<void(std::string_view notice)>;

// Creates the database (or, with `append_to`, copies that database to add
// to it), writes every row and finishes it. The options' first ids are the
// database's own. Errors: the walk's (an index that cannot be read, a
// namespace label that is not valid) and SQLite's, as Output. The file is
// the caller's to throw away on failure.
[[nodiscard]] dat::DatResult<dat::WorldRowCounts> write_world_database(
    int fd, std::span<const dat::Archive* const> archives, const dat::WorldRowOptions& options,
    const SkipNotice& skip = {}, const std::filesystem::path* append_to = nullptr);

}  // namespace vandrel::db
