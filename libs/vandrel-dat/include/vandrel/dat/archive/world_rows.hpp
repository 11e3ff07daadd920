#pragma once
// World rows: every decoded record of one or more archives as rows of a few
// fixed tables, for a database or a stream of JSON lines. One walk per kind
// of record feeds a WorldRowSink; the values are those the single-record
// commands print for the same records.
//
//   archives      one row per archive opened, with its size, modification
//                 time and a hash of its index
//   entries       every index entry, as the JSON listing reports it, with its
//                 position in the index
//   spells        every spell of every spell table (file 0x0E00000E), the
//                 fields as the spell export decodes them
//   weenies       every weenie of every weenie table (the entries whose
//                 file type is Table, the spell table aside: is_weenie_table;
//                 a Table file that does not begin with its own id is of
//                 another kind and left out without a notice), then the
//                 seven property tables with the properties after the apply
//                 rules
//   landblocks    every terrain record (entries of type Landblock)
//   objects       every static object and building of every static-object
//                 record (entries of type LandblockInfo): loose objects in
//                 record order, then the buildings
//
// Each record is read by its position in the index, never by looking its
// id up again. Damaged records do not end the walk: a spell table, weenie
// table, terrain record or static-object record that cannot be read or
// decoded is reported to the sink as a notice ("skip: 0x{:04X} CellLandblock
// fetch failed: {}", "... unpack failed: {}", "skip: 0x{:04X} LandblockInfo
// ...", "skip: 0x{:08X} SpellTable ...", "skip: 0x{:08X} WeenieTable ...")
// and counted, and its rows are left out. So is a record whose namespace and
// id an earlier entry of the index already has ("... occurs twice in the
// index"): the first entry's rows stand, as unpack keeps the first.
//
// Every row carries its archive_id; a row made from a record also carries
// the record's entry_index (its position in the index), so that two versions
// of one archive, or two namespaces of one VRA, never give the same key.
// Landblocks and objects carry the landblock's grid place (grid_x, the upper
// byte of the landblock number, and grid_y, the lower: the column and row
// the map draws it at).
//
// Records are decoded on the ordered pipeline; the sink sees the same rows
// and notices in the same order for any thread count.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

// The version of the table layout below; a database keeps it as its
// user_version.
inline constexpr std::int32_t kWorldSchemaVersion = 2;

enum class WorldTable : std::uint8_t {
  Archives,
  Entries,
  Spells,
  Weenies,
  WeenieInt,
  WeenieInt64,
  WeenieBool,
  WeenieFloat,
  WeenieString,
  WeenieDataId,
  WeenieInstanceId,
  Landblocks,
  Objects,
};
inline constexpr std::size_t kWorldTableCount = 13;

// How a column's values are held and written. Every kind but Text and
// Components is a number to a database; the JSON forms differ:
//   Integer     a whole number
//   Id          a 32-bit id; JSON "0x" and eight upper-case hex digits
//   Landblock   a 16-bit landblock number; JSON "0x" and four hex digits
//   Boolean     0 or 1; JSON false or true
//   Real        a 64-bit float; JSON in the shortest form that reads back
//   Float32     a 32-bit float widened exactly; JSON in the shortest form of
//               the 32-bit value (as the object lines print it)
//   Text        UTF-8 text
//   Components  a JSON array of whole numbers, kept as that text
// Any column may be null (a float that is not finite, a name not set).
enum class WorldColumnKind : std::uint8_t {
  Integer,
  Id,
  Landblock,
  Boolean,
  Real,
  Float32,
  Text,
  Components,
};

// What a column holds, in a sentence (the database's metadata table and its
// documentation say the same).
struct WorldColumn {
  std::string_view name;
  WorldColumnKind kind;
  std::string_view description;
};

struct WorldTableInfo {
  std::string_view name;
  std::span<const WorldColumn> columns;
  // The columns of its primary key, in order, as SQL ("archive_id, entry_index").
  std::string_view primary_key;
  std::string_view description;
};

// In WorldTable order.
std::span<const WorldTableInfo> world_tables();
const WorldTableInfo& world_table(WorldTable table);
std::optional<WorldTable> world_table_named(std::string_view name);

// One value of a row: null, a whole number, a float, or text (valid only
// during the sink's call).
using WorldValue = std::variant<std::monostate, std::int64_t, double, std::string_view>;

class WorldRowSink {
 public:
  virtual ~WorldRowSink() = default;
  // One row of `table`, one value per column. False stops the walk (the sink
  // keeps its own reason).
  virtual bool row(WorldTable table, std::span<const WorldValue> values) = 0;
  // A damaged record left out, without a line feed.
  virtual void skip(std::string_view notice) = 0;
  // A sink that says yes gets the rows of the landblock walk as JSON lines
  // (append_world_row_json's), made on the walk's worker threads, through
  // rows_json in place of row: the same lines in the same order. Other rows
  // come through row as ever.
  virtual bool takes_json() const { return false; }
  // Whole JSON lines, in order. False stops the walk.
  virtual bool rows_json(std::string_view lines) {
    (void)lines;
    return true;
  }
};

// Which tables to produce, by bit (1 << WorldTable).
using WorldTableSet = std::uint32_t;
inline constexpr WorldTableSet kAllWorldTables = (1u << kWorldTableCount) - 1;
constexpr WorldTableSet world_table_bit(WorldTable table) {
  return 1u << static_cast<unsigned>(table);
}

struct WorldRowOptions {
  WorldTableSet tables = kAllWorldTables;
  // A VRA is read in this namespace alone (its entries are all listed); none:
  // every namespace. A DAT ignores it.
  std::optional<std::string> namespace_label;
  unsigned threads = 0;  // 0: the online CPUs
  // The archive_id of the first archive and the weenie_id of the first
  // weenie: 1, or past those a database already holds when rows are added
  // to it.
  std::int64_t first_archive_id = 1;
  std::int64_t first_weenie_id = 1;
  // Told, on the calling thread, how far each archive's walk has come: its
  // "entries" (0 of N, then N of N once they are listed and given), then the
  // "records" it decodes (spell tables, weenie tables, landblock records) as
  // their rows are given.
  std::function<void(std::string_view unit, const Progress&)> progress;
};

struct WorldRowCounts {
  std::array<std::uint64_t, kWorldTableCount> rows{};
  std::uint64_t skipped = 0;
  bool stopped = false;  // the sink stopped the walk

  std::uint64_t total_rows() const;
};

// Walks the archives in order (archive_id is the position, from
// first_archive_id). Fails
// when an index cannot be read or the namespace label is not valid; the rows
// given before the failure stand.
DatResult<WorldRowCounts> write_world_rows(std::span<const Archive* const> archives,
                                           const WorldRowOptions& options, WorldRowSink& sink);

// One row as a compact JSON object with the column names as keys, appended
// to `out` with a line feed. Text that is not UTF-8 is written with U+FFFD.
void append_world_row_json(std::string& out, WorldTable table,
                           std::span<const WorldValue> values);

}  // namespace vandrel::dat
