#pragma once
// The world database's schema (version dat::kWorldSchemaVersion), made from
// the world tables' own description (dat::world_tables()) and from what the
// library knows of the codes the rows hold:
//
//   the world tables     their columns, primary keys (every one begins with
//                        archive_id) and foreign keys, WITHOUT ROWID but for
//                        archives
//   file_types           code -> label, the file types' display labels
//   spell_schools        school -> name, the names spell-export takes
//   property_kinds       the seven property tables and their value types
//   dravik_metadata      every table, view and column, described
//   *_named views        the tables with ids as hex text and the codes' names
//   weenie_properties    the seven property tables as one view
//   weenies_fts, spells_fts   full-text search on names and descriptions
//   objects_rtree        each object's grid cell and local x, y
//
// Names the library does not know (property keys, weenie types) stay numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::db {

// One row of dravik_metadata: a table, view or virtual table (`column` empty)
// or one of its columns.
struct MetadataRow {
  std::string object;
  std::string kind;  // "table", "view", "virtual table"; a column's SQL type
  std::string column;
  std::string description;
};
std::vector<MetadataRow> world_metadata();

// The statements, each ending in ";\n":
// the tables, lookup tables with their rows, views and virtual tables;
std::string world_schema_sql();
// the indexes (IF NOT EXISTS: the same text completes a database rows were
// added to);
std::string world_index_sql();
// the search tables' rows for the archives from `first_archive_id` on, the
// R*Tree's ids following `last_rtree_id`.
std::string world_search_rows_sql(std::int64_t first_archive_id, std::int64_t last_rtree_id);

}  // namespace vandrel::db
