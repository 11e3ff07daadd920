/*
 * Builds the SQL text of the world database and the descriptions of its objects. world_schema_sql
 * joins four parts in order: the world tables taken from dat::world_tables, the lookup tables
 * together with their INSERTs, the named and union views, and the FTS5 and R*Tree virtual tables.
 * Tables therefore exist before the views that read them. world_index_sql and
 * world_search_rows_sql are separate steps: one creates the indexes, the other fills the search
 * tables from rows at or after a given archive id. world_metadata lists each object and then its
 * columns, first the world tables and then kExtras. That list feeds both the dravik_metadata rows
 * and world_object_names.
 */
#include "vandrel/db/world_schema.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/spell_export.hpp"

namespace vandrel::db {
namespace {

using dat::WorldColumnKind;
using dat::WorldTable;

// Id, Landblock and every other kind not listed fall to INTEGER. Components are stored as text.
std::string_view sql_type(WorldColumnKind kind) {
  switch (kind) {
    case WorldColumnKind::Real:
    case WorldColumnKind::Float32: return "REAL";
    case WorldColumnKind::Text:
    case WorldColumnKind::Components: return "TEXT";
    default: return "INTEGER";
  }
}

// A text as an SQL literal.
std::string literal(std::string_view text) {
  // A quote is doubled, so O'Neil becomes 'O''Neil'. No other character is escaped.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Matches weenie_int through weenie_instance_id but not weenies, which has no underscore.
bool is_property_table(std::string_view name) { return name.starts_with("weenie_"); }

// What each table's rows point at beyond their archive.
std::string_view foreign_key(std::string_view table) {
  // archives is the root, and entries point only at archives, which world_tables_sql adds for
  // every table.
  if (table == "archives" || table == "entries") return "";
  if (is_property_table(table)) {
    return ", FOREIGN KEY (archive_id, weenie_id) REFERENCES weenies (archive_id, weenie_id)";
  }
  // Every remaining table, such as spells, landblocks or objects, is keyed by the entry it came
  // from.
  return ", FOREIGN KEY (archive_id, entry_index) REFERENCES entries (archive_id, entry_index)";
}

std::string world_tables_sql() {
  std::string sql;
  for (const dat::WorldTableInfo& table : dat::world_tables()) {
    // archives gets an INTEGER PRIMARY KEY, a rowid alias. The code writes archive_id itself and
    // skips the first listed column, so that list must start with archive_id.
    if (table.name == "archives") {
      sql += "CREATE TABLE archives (archive_id INTEGER PRIMARY KEY";
      for (const auto& column : table.columns.subspan(1)) {
        sql += fmt::format(", {} {}", column.name, sql_type(column.kind));
      }
      sql += ");\n";
      continue;
    }
    // Every other table is WITHOUT ROWID, keyed by table.primary_key, and tied to archives plus
    // whatever foreign_key adds.
    sql += fmt::format("CREATE TABLE {} (", table.name);
    for (const auto& column : table.columns) {
      sql += fmt::format("{} {}, ", column.name, sql_type(column.kind));
    }
    sql += fmt::format(
        "PRIMARY KEY ({}), FOREIGN KEY (archive_id) REFERENCES archives (archive_id){}) "
        "WITHOUT ROWID;\n",
        table.primary_key, foreign_key(table.name));
  }
  return sql;
}

// Describes a column for the metadata only. A name may list several columns that share one
// description, as the R*Tree rows do.
struct Column {
  std::string_view name;
  std::string_view type;
  std::string_view description;
};
// A table, view or virtual table the database adds to the world tables.
struct Extra {
  std::string_view name;
  std::string_view kind;
  std::string_view description;
  std::span<const Column> columns;
};

// These column lists and types are text for dravik_metadata. Nothing checks them against the
// CREATE statements below.
constexpr Column kFileTypeColumns[] = {
    {"code", "INTEGER", "the type code (entries.type_code)"},
    {"label", "TEXT", "the type's display label, as list gives it"}};
constexpr Column kSchoolColumns[] = {
    {"school", "INTEGER", "the school number (spells.school)"},
    {"name", "TEXT", "the school's name, as spell-export --schools takes it"}};
constexpr Column kKindColumns[] = {
    {"kind", "TEXT", "the property kind, as weenie --json names its bag"},
    {"table_name", "TEXT", "the table holding the properties of that kind"},
    {"value_type", "TEXT", "the SQL type of their values"}};
constexpr Column kMetadataColumns[] = {
    {"object", "TEXT", "a table, view or virtual table of the database"},
    {"position", "INTEGER", "0 for the object itself, then its columns in order from 1"},
    {"column_name", "TEXT", "one of its columns; empty for the object itself"},
    {"kind", "TEXT", "the object's kind (table, view, virtual table) or the column's type"},
    {"description", "TEXT", "what it holds"}};
constexpr Column kWeenieFtsColumns[] = {
    {"name", "TEXT", "the weenie's name, searched by words"},
    {"archive_id", "INTEGER", "weenies.archive_id (not searched)"},
    {"weenie_id", "INTEGER", "weenies.weenie_id (not searched), also the row id"}};
constexpr Column kSpellFtsColumns[] = {
    {"name", "TEXT", "the spell's name, searched by words"},
    {"description", "TEXT", "the spell's description, searched by words"},
    {"archive_id", "INTEGER", "spells.archive_id (not searched)"},
    {"entry_index", "INTEGER", "spells.entry_index (not searched)"},
    {"spell_id", "INTEGER", "spells.spell_id (not searched)"}};
// Each object is a point, so every min equals its max.
constexpr Column kRtreeColumns[] = {
    {"id", "INTEGER", "numbers the objects placed, from 1"},
    {"min_grid_x, max_grid_x", "REAL", "the object's objects.grid_x (both the same)"},
    {"min_grid_y, max_grid_y", "REAL", "the object's objects.grid_y (both the same)"},
    {"min_x, max_x", "REAL", "the object's objects.x (both the same)"},
    {"min_y, max_y", "REAL", "the object's objects.y (both the same)"},
    {"archive_id, entry_index, ordinal", "INTEGER", "the object's key in objects"}};
// The value column has no single type, since each kind brings its own, so its type is left empty.
constexpr Column kPropertiesColumns[] = {
    {"archive_id, weenie_id, key", "INTEGER", "as in the property tables"},
    {"kind", "TEXT", "the property kind (property_kinds.kind)"},
    {"value", "", "the value, of the kind's type"}};

// All five named views share this description, and they have no column rows (empty spans).
constexpr std::string_view kNamedView =
    "the table's rows with ids as hex text (0x and eight digits, a landblock four) and the "
    "codes' names beside them";
// The order here is the order of the metadata rows after the world tables, and the order
// world_object_names returns.
constexpr Extra kExtras[] = {
    {"file_types", "table", "the file types the tool knows", kFileTypeColumns},
    {"spell_schools", "table", "the spell schools the tool knows", kSchoolColumns},
    {"property_kinds", "table", "the seven kinds of weenie property", kKindColumns},
    {"dravik_metadata", "table", "this description of every table, view and column",
     kMetadataColumns},
    {"entries_named", "view", kNamedView, {}},
    {"spells_named", "view", kNamedView, {}},
    {"weenies_named", "view", kNamedView, {}},
    {"landblocks_named", "view", kNamedView, {}},
    {"objects_named", "view", kNamedView, {}},
    {"weenie_properties", "view", "the seven property tables as one", kPropertiesColumns},
    {"weenies_fts", "virtual table", "full-text search (FTS5) on weenie names",
     kWeenieFtsColumns},
    {"spells_fts", "virtual table", "full-text search (FTS5) on spell names and descriptions",
     kSpellFtsColumns},
    {"objects_rtree", "virtual table",
     "an R*Tree over each object's grid cell and local x, y (objects whose x or y is not "
     "finite are not in it)",
     kRtreeColumns},
};

// The property kinds: the bag's name in weenie --json, its table.
constexpr std::pair<std::string_view, WorldTable> kPropertyKinds[] = {
    {"int", WorldTable::WeenieInt},          {"int64", WorldTable::WeenieInt64},
    {"bool", WorldTable::WeenieBool},        {"float", WorldTable::WeenieFloat},
    {"string", WorldTable::WeenieString},    {"data_id", WorldTable::WeenieDataId},
    {"instance_id", WorldTable::WeenieInstanceId}};

// Creates the four lookup tables, then fills them with one INSERT per row as plain SQL text.
std::string lookup_tables_sql() {
  std::string sql =
      "CREATE TABLE file_types (code INTEGER PRIMARY KEY, label TEXT);\n"
      "CREATE TABLE spell_schools (school INTEGER PRIMARY KEY, name TEXT);\n"
      "CREATE TABLE property_kinds (kind TEXT PRIMARY KEY, table_name TEXT, value_type TEXT);\n"
      "CREATE TABLE dravik_metadata (object TEXT, position INTEGER, column_name TEXT, kind TEXT, "
      "description TEXT, PRIMARY KEY (object, position)) WITHOUT ROWID;\n";
  // The file type enum is stored as its unsigned 32-bit code.
  for (const auto& type : dat::file_types()) {
    sql += fmt::format("INSERT INTO file_types VALUES ({}, {});\n",
                       static_cast<std::uint32_t>(type.type), literal(type.label));
  }
  // The index runs over the enum values in name order, while spell_school_number gives the number
  // stored in spells.school.
  for (std::size_t i = 0; i < dat::kSpellSchoolNames.size(); ++i) {
    const auto school = static_cast<dat::SpellExportSchool>(i);
    sql += fmt::format("INSERT INTO spell_schools VALUES ({}, {});\n",
                       dat::spell_school_number(school), literal(dat::kSpellSchoolNames[i]));
  }
  for (const auto& [kind, table] : kPropertyKinds) {
    // value_type is the SQL type of the property table's last column, which is taken to be its
    // value.
    const auto& info = dat::world_table(table);
    sql += fmt::format("INSERT INTO property_kinds VALUES ({}, {}, {});\n", literal(kind),
                       literal(info.name), literal(sql_type(info.columns.back().kind)));
  }
  std::string object;
  int position = 0;
  // position restarts at 0 whenever the object changes, so object rows become 0 and their columns
  // 1, 2 and so on. This relies on world_metadata keeping each object's rows together.
  for (const MetadataRow& row : world_metadata()) {
    position = row.object == object ? position + 1 : 0;
    object = row.object;
    sql += fmt::format("INSERT INTO dravik_metadata VALUES ({}, {}, {}, {}, {});\n",
                       literal(row.object), position, literal(row.column), literal(row.kind),
                       literal(row.description));
  }
  return sql;
}

// A world table's view: ids and landblocks as hex, a code's name after it.
std::string named_view_sql(WorldTable table) {
  const auto& info = dat::world_table(table);
  std::string columns;
  std::string joins;
  for (const auto& column : info.columns) {
    if (!columns.empty()) columns += ", ";
    const std::string_view c = column.name;
    // iif keeps a NULL id NULL rather than formatting it. For example, 0x0101FFFF becomes
    // '0x0101FFFF'.
    if (column.kind == WorldColumnKind::Id) {
      columns += fmt::format("iif(t.{0} IS NULL, NULL, printf('0x%08X', t.{0})) AS {0}", c);
    } else if (column.kind == WorldColumnKind::Landblock) {
      // A landblock of 257 becomes '0x0101'.
      columns += fmt::format("printf('0x%04X', t.{0}) AS {0}", c);
    } else {
      columns += fmt::format("t.{}", c);
    }
    // A LEFT JOIN keeps rows whose code has no name, with a NULL name instead of losing the row.
    // The name column follows the code column.
    if (c == "type_code") {
      columns += ", f.label AS type_name";
      joins += " LEFT JOIN file_types f ON f.code = t.type_code";
    } else if (c == "school") {
      columns += ", s.name AS school_name";
      joins += " LEFT JOIN spell_schools s ON s.school = t.school";
    }
  }
  // The table is aliased t, so spells gives CREATE VIEW spells_named AS SELECT ... FROM spells t
  // plus any joins.
  return fmt::format("CREATE VIEW {0}_named AS SELECT {1} FROM {0} t{2};\n", info.name, columns,
                     joins);
}

std::string views_sql() {
  std::string sql;
  for (const WorldTable table : {WorldTable::Entries, WorldTable::Spells, WorldTable::Weenies,
                                 WorldTable::Landblocks, WorldTable::Objects}) {
    sql += named_view_sql(table);
  }
  sql += "CREATE VIEW weenie_properties AS ";
  // Seven SELECTs are joined by UNION ALL, with the kind as a literal. The value column takes
  // whatever type each table holds.
  for (std::size_t i = 0; i < std::size(kPropertyKinds); ++i) {
    const auto& [kind, table] = kPropertyKinds[i];
    sql += fmt::format("{}SELECT archive_id, weenie_id, key, {} AS kind, value FROM {}",
                       i ? " UNION ALL " : "", literal(kind), dat::world_table(table).name);
  }
  return sql + ";\n";
}

// remove_diacritics 2 lets 'cafe' match Café. UNINDEXED columns are stored but not searched. The +
// columns of the R*Tree are stored beside each box without being indexed.
constexpr std::string_view kSearchSql =
    "CREATE VIRTUAL TABLE weenies_fts USING fts5(name, archive_id UNINDEXED, weenie_id "
    "UNINDEXED, tokenize = 'unicode61 remove_diacritics 2');\n"
    "CREATE VIRTUAL TABLE spells_fts USING fts5(name, description, archive_id UNINDEXED, "
    "entry_index UNINDEXED, spell_id UNINDEXED, tokenize = 'unicode61 remove_diacritics 2');\n"
    "CREATE VIRTUAL TABLE objects_rtree USING rtree(id, min_grid_x, max_grid_x, min_grid_y, "
    "max_grid_y, min_x, max_x, min_y, max_y, +archive_id, +entry_index, +ordinal);\n";

struct Index {
  WorldTable table;
  std::string_view columns;
};
// 18 indexes, named by world_index_sql from the table and column names.
constexpr Index kIndexes[] = {
    {WorldTable::Entries, "file_id"},       {WorldTable::Entries, "type_code"},
    {WorldTable::Spells, "spell_id"},       {WorldTable::Spells, "file_id"},
    {WorldTable::Spells, "school"},         {WorldTable::Weenies, "wcid"},
    {WorldTable::Weenies, "file_id"},       {WorldTable::Weenies, "weenie_type"},
    {WorldTable::WeenieInt, "key, value"},  {WorldTable::WeenieInt64, "key, value"},
    {WorldTable::WeenieBool, "key, value"}, {WorldTable::WeenieFloat, "key, value"},
    {WorldTable::WeenieString, "key, value"}, {WorldTable::WeenieDataId, "key, value"},
    {WorldTable::WeenieInstanceId, "key, value"}, {WorldTable::Landblocks, "landblock"},
    {WorldTable::Objects, "landblock"},     {WorldTable::Objects, "model_id"},
};

}  // namespace

// Column rows take their SQL type as kind, while object rows take table, view or virtual table,
// with an empty column name.
std::vector<MetadataRow> world_metadata() {
  std::vector<MetadataRow> rows;
  for (const auto& table : dat::world_tables()) {
    rows.push_back({std::string(table.name), "table", "", std::string(table.description)});
    for (const auto& column : table.columns) {
      rows.push_back({std::string(table.name), std::string(sql_type(column.kind)),
                      std::string(column.name), std::string(column.description)});
    }
  }
  for (const Extra& extra : kExtras) {
    rows.push_back({std::string(extra.name), std::string(extra.kind), "",
                    std::string(extra.description)});
    for (const Column& column : extra.columns) {
      rows.push_back({std::string(extra.name), std::string(column.type),
                      std::string(column.name), std::string(column.description)});
    }
  }
  return rows;
}

std::string world_schema_sql() {
  return world_tables_sql() + lookup_tables_sql() + views_sql() + std::string(kSearchSql);
}

// weenie_int with "key, value" gives weenie_int_key, value, then weenie_int_key,value once spaces
// go, then weenie_int_key_value. IF NOT EXISTS lets the same text run again on a database being
// added to.
std::string world_index_sql() {
  std::string sql;
  for (const Index& index : kIndexes) {
    const std::string_view table = dat::world_table(index.table).name;
    std::string name = fmt::format("{}_{}", table, index.columns);
    std::erase(name, ' ');
    std::ranges::replace(name, ',', '_');
    sql += fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({});\n", name, table, index.columns);
  }
  return sql;
}

// first_archive_id limits each INSERT to archives added in this run. R*Tree ids continue from
// last_rtree_id in (archive_id, entry_index, ordinal) order. Weenies use weenie_id as the FTS
// rowid. Weenies without a name and objects with a NULL x or y are left out.
std::string world_search_rows_sql(std::int64_t first_archive_id, std::int64_t last_rtree_id) {
  return fmt::format(
      "INSERT INTO weenies_fts (rowid, name, archive_id, weenie_id) SELECT weenie_id, name, "
      "archive_id, weenie_id FROM weenies WHERE archive_id >= {0} AND name IS NOT NULL;\n"
      "INSERT INTO spells_fts (name, description, archive_id, entry_index, spell_id) SELECT "
      "name, description, archive_id, entry_index, spell_id FROM spells WHERE archive_id >= {0};\n"
      "INSERT INTO objects_rtree SELECT {1} + row_number() OVER (ORDER BY archive_id, "
      "entry_index, ordinal), grid_x, grid_x, grid_y, grid_y, x, x, y, y, archive_id, "
      "entry_index, ordinal FROM objects WHERE archive_id >= {0} AND x IS NOT NULL AND y IS NOT "
      "NULL;\n",
      first_archive_id, last_rtree_id);
}

}  // namespace vandrel::db
