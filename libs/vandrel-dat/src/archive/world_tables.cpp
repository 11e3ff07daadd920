// The world tables: their columns, keys and what each holds. This is the one
// description of the layout: the walk fills the columns in this order, the
// database makes its tables, keys and metadata from it, and the JSON lines
// take their keys from it.

#include "vandrel/dat/archive/world_rows.hpp"

#include <array>

namespace vandrel::dat {
namespace {

using K = WorldColumnKind;

// The shared first column of the spells, weenies, property, landblock and object tables; the
// archives and entries tables declare their own archive_id with their own descriptions, so every
// table starts with a column of that name.
constexpr WorldColumn kArchiveId = {"archive_id", K::Integer,
                                    "the archive the row comes from (archives.archive_id)"};
// Shared by spells, weenies, landblocks and objects so that each of their rows points back to its
// row in entries; entries declares its own entry_index without the cross-reference.
constexpr WorldColumn kEntryIndex = {
    "entry_index", K::Integer,
    "the position of the row's record in its archive's index, from 0 (entries.entry_index)"};

// Row layout of the archives table, keyed by archive_id alone; every other table's archive_id
// refers to this column.
constexpr WorldColumn kArchives[] = {
    {"archive_id", K::Integer, "numbers the archives from 1, in the order they were added"},
    {"path", K::Text, "the file read (the sibling found, when the path was probed)"},
    {"kind", K::Text, "DAT or VRA"},
    {"namespace", K::Text,
     "a DAT: its dataset's label, NULL without one; a VRA: the --namespace given, else NULL"},
    {"size", K::Integer, "the file's size in bytes when it was read"},
    {"mtime", K::Integer, "the file's modification time, in seconds since 1970 (UTC)"},
    {"index_hash", K::Text,
     "a 64-bit hash of the index (every entry's namespace, id, type, flags, place and sizes), "
     "16 hex digits: two versions of an archive have different hashes"}};
// Keyed by archive_id and entry_index per kTables, so each index entry of each archive gives
// exactly one row.
constexpr WorldColumn kEntries[] = {
    kArchiveId,
    {"entry_index", K::Integer, "the entry's position in the index, from 0"},
    {"namespace", K::Text, "the entry's namespace label; NULL for a DAT without one"},
    {"file_id", K::Id, "the entry's file id"},
    {"type_code", K::Integer, "the type code (file_types.code)"},
    {"type_label", K::Text, "the label list --jsonl gives the type (a VRA's with its code)"},
    {"size", K::Integer, "content bytes (a compressed DAT entry: its stored bytes)"},
    {"stored_size", K::Integer, "stored bytes"},
    {"flags", K::Integer, "the stored flags"}};
// The spell fields after file_id and spell_id, in SpellExportField order.
constexpr WorldColumn kSpells[] = {
    kArchiveId,
    kEntryIndex,
    {"file_id", K::Id, "the spell table's own id"},
    {"spell_id", K::Integer, "the spell's id"},
    {"name", K::Text, "the spell's name"},
    {"description", K::Text, "the spell's description"},
    {"school", K::Integer, "the school number (spell_schools.school)"},
    {"category", K::Integer, "the category number"},
    {"bitfield", K::Integer, "the spell's flag bits"},
    {"base_mana", K::Integer, "the base mana cost"},
    {"base_range_constant", K::Real, "the base range constant; NULL when not finite"},
    {"base_range_mod", K::Real, "the base range modifier; NULL when not finite"},
    {"power", K::Integer, "the spell's power"},
    {"raw_components", K::Components, "the eight component values as a JSON array"},
    {"mana_mod", K::Integer, "the mana modifier"},
    {"formula_version", K::Integer, "the formula version"}};
// weenie_id comes before entry_index here, unlike in spells, because kTables keys this table by
// archive_id and weenie_id; a weenie table yields many weenies from one entry.
constexpr WorldColumn kWeenies[] = {
    kArchiveId,
    {"weenie_id", K::Integer,
     "numbers the weenies of the whole database from 1; the property tables refer to it"},
    kEntryIndex,
    {"file_id", K::Id, "the weenie table file"},
    {"table_key", K::Id, "the weenie's key in the table (what weenie --wcid looks up)"},
    {"wcid", K::Id, "the weenie's own class id"},
    {"weenie_type", K::Integer, "the weenie type number"},
    {"name", K::Text, "string property 1, or NULL"},
    {"icon_id", K::Id, "data-id property 8, or NULL"}};

// Builds the four-column layout shared by all seven property tables: only the value column's kind
// and description differ, and returning the array by value gives each table its own constexpr
// copy.
constexpr std::array<WorldColumn, 4> property_columns(WorldColumnKind kind,
                                                     std::string_view value) {
  // The first three columns are exactly those named in kPropertyKey, so a weenie holds at most one
  // value per property number in each table.
  return {kArchiveId,
          {"weenie_id", K::Integer, "the weenie (weenies.weenie_id)"},
          {"key", K::Integer, "the property number"},
          {"value", kind, value}};
}
// weenie_int and weenie_int64 share the Integer kind and differ only in the value's description;
// each kind below picks the storage its property values need.
constexpr auto kWeenieInt = property_columns(K::Integer, "the 32-bit value");
constexpr auto kWeenieInt64 = property_columns(K::Integer, "the 64-bit value");
constexpr auto kWeenieBool = property_columns(K::Boolean, "0 or 1");
constexpr auto kWeenieFloat = property_columns(K::Real, "the 64-bit float");
constexpr auto kWeenieString = property_columns(K::Text, "the text");
constexpr auto kWeenieDataId = property_columns(K::Id, "the data id");
constexpr auto kWeenieInstanceId = property_columns(K::Id, "the instance id");

// Worked example: a record id whose upper 16 bits are 0xA9B4 gives landblock 0xA9B4, grid_x 0xA9
// (169) and grid_y 0xB4 (180).
constexpr WorldColumn kLandblock = {"landblock", K::Landblock,
                                    "the landblock number (the upper 16 bits of its records' ids)"};
// The high byte of the landblock, so grid_x ranges over 0 to 255.
constexpr WorldColumn kGridX = {"grid_x", K::Integer,
                                "the landblock's column on the world grid (landblock >> 8)"};
// The low byte, also from 0 to 255; the pair is redundant with landblock but is kept as separate
// columns.
constexpr WorldColumn kGridY = {"grid_y", K::Integer,
                                "the landblock's row on the world grid (landblock & 0xFF)"};
// One row per terrain record, keyed like entries by archive_id and entry_index.
constexpr WorldColumn kLandblocks[] = {
    kArchiveId,
    kEntryIndex,
    kLandblock,
    kGridX,
    kGridY,
    {"has_objects", K::Boolean, "whether the terrain record says it has static objects"},
    {"height_min", K::Integer, "the least of the 81 heights"},
    {"height_max", K::Integer, "the greatest of the 81 heights"},
    {"terrain_file_id", K::Id, "the terrain record's file id"}};
// One static-object record gives many rows, so the key adds ordinal to archive_id and entry_index.
constexpr WorldColumn kObjects[] = {
    kArchiveId,
    kEntryIndex,
    kLandblock,
    kGridX,
    kGridY,
    {"ordinal", K::Integer, "the position in the landblock's object lines, from 0"},
    {"kind", K::Text, "object or building"},
    {"model_id", K::Id, "the model placed (the id of the object line)"},
    {"x", K::Float32, "the origin's x within the landblock"},
    {"y", K::Float32, "the origin's y within the landblock"},
    {"z", K::Float32, "the origin's z"},
    {"qw", K::Float32, "the orientation quaternion's w"},
    {"qx", K::Float32, "the orientation quaternion's x"},
    {"qy", K::Float32, "the orientation quaternion's y"},
    {"qz", K::Float32, "the orientation quaternion's z"}};

// One string shared by the seven property tables, so all of them declare the same key.
constexpr std::string_view kPropertyKey = "archive_id, weenie_id, key";
constexpr std::string_view kPropertyBag =
    "the weenies' properties of one kind after the apply rules";

// Indexed by the numeric value of WorldTable in world_table and world_table_named, so this order
// must match the enum's; more initializers than kWorldTableCount would not compile.
const WorldTableInfo kTables[kWorldTableCount] = {
    {"archives", kArchives, "archive_id", "one row per archive"},
    {"entries", kEntries, "archive_id, entry_index", "every index entry of every archive"},
    {"spells", kSpells, "archive_id, entry_index, spell_id",
     "every spell of every spell table (file 0x0E00000E)"},
    {"weenies", kWeenies, "archive_id, weenie_id", "every weenie of every weenie table"},
    {"weenie_int", kWeenieInt, kPropertyKey, kPropertyBag},
    {"weenie_int64", kWeenieInt64, kPropertyKey, kPropertyBag},
    {"weenie_bool", kWeenieBool, kPropertyKey, kPropertyBag},
    {"weenie_float", kWeenieFloat, kPropertyKey, kPropertyBag},
    {"weenie_string", kWeenieString, kPropertyKey, kPropertyBag},
    {"weenie_data_id", kWeenieDataId, kPropertyKey, kPropertyBag},
    {"weenie_instance_id", kWeenieInstanceId, kPropertyKey, kPropertyBag},
    {"landblocks", kLandblocks, "archive_id, entry_index", "every terrain record"},
    {"objects", kObjects, "archive_id, entry_index, ordinal",
     "every static object and building of every static-object record"},
};

}  // namespace

// Gives every table in enum order, with each table's columns in the order the row fills them.
std::span<const WorldTableInfo> world_tables() { return kTables; }

const WorldTableInfo& world_table(WorldTable table) {
  // No bounds check: table must be an enumerator below kWorldTableCount.
  return kTables[static_cast<std::size_t>(table)];
}

// Exact, case-sensitive match on the table name, e.g. "weenie_int" gives the table at index 4; an
// unknown name gives nullopt.
std::optional<WorldTable> world_table_named(std::string_view name) {
  for (std::size_t i = 0; i < kWorldTableCount; ++i) {
    // The position converts back to the enum only because kTables follows the enum's order.
    if (kTables[i].name == name) return static_cast<WorldTable>(i);
  }
  return std::nullopt;
}

}  // namespace vandrel::dat
