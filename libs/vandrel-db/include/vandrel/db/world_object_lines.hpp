#pragma once
// The rows of one table, view or virtual table of a finished world database
// as JSON lines, the column names as keys: integers and reals as numbers,
// text as strings, NULL as null. For the objects the database makes beyond
// the world rows (lookup tables, metadata, views, search tables), which
// `dump` shows as the database holds them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::db {

// The names of those objects (not the world tables), in the schema's order
// (world_schema.hpp).
std::vector<std::string> world_object_names();

// Reads `object` (one of world_object_names()) from the database built in
// `fd` (a finished WorldDatabase's file, still open) and hands its rows to
// `lines` a block of whole lines at a time, in the object's own order (a
// table's key order). False from `lines` stops the reading. Errors: Output,
// with SQLite's message.
[[nodiscard]] dat::DatResult<void> read_world_object(
    int fd, std::string_view object, const std::function<bool(std::string_view)>& lines);

}  // namespace vandrel::db
