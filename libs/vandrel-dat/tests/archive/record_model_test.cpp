// Every record kind rendered every way gives the same values: the documents
// of the record model through the JSON sink and through a recording sink
// (standing for the Python module's, which makes values as it records
// them), and the rows of the world tables.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/archive/archive_documents.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/object_line.hpp"
#include "vandrel/dat/records/record_documents.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/world_builder.hpp"

namespace vandrel::dat {
namespace {

// A value as rows hold it: null, a whole number (ids, landblocks and
// booleans too), a float, or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// Records each scalar under its path ("properties/int/19", "objects/2/x").
class RecordingSink final : public RecordSink {
 public:
  // Keyed by slash-joined path; a repeated path keeps the last value.
  std::map<std::string, Value> values;

  // Opening an object or array pushes a level whose path is where it sits in its parent.
  void begin_object() override { open(false); }
  void end_object() override { levels_.pop_back(); }
  void begin_array() override { open(true); }
  void end_array() override { levels_.pop_back(); }
  // The key waits until the next value or opening consumes it.
  void key(std::string_view name) override { key_ = name; }
  void null() override { put(std::monostate{}); }
  // Booleans, ids and landblocks are stored as whole numbers, as the rows hold them.
  void boolean(bool v) override { put(std::int64_t{v}); }
  void integer(std::int64_t v) override { put(v); }
  void unsigned_integer(std::uint64_t v) override { put(static_cast<std::int64_t>(v)); }
  // Non-finite reals are stored as null, matching what the JSON sink writes for them.
  void real(double v) override { std::isfinite(v) ? put(v) : put(std::monostate{}); }
  void real32(float v) override { std::isfinite(v) ? put(double{v}) : put(std::monostate{}); }
  void text(std::string_view v) override { put(std::string(v)); }
  void id(std::uint32_t v) override { put(std::int64_t{v}); }
  void landblock(std::uint16_t v) override { put(std::int64_t{v}); }

 private:
  struct Level {
    std::string path;
    bool array;
    std::size_t items = 0;
  };
  // In an array the name is the next index, and the counter advances on each call; in an object it
  // is the last key. Traced: a root object, key "objects", an array, then an object, key "x" and a
  // real give "objects/0/x".
  std::string here() {
    // The root container itself has no path, so its members are named by their keys alone.
    if (levels_.empty()) return {};
    Level& level = levels_.back();
    const std::string name = level.array ? std::to_string(level.items++) : key_;
    return level.path.empty() ? name : level.path + "/" + name;
  }
  void put(Value v) { values[here()] = std::move(v); }
  void open(bool array) {
    std::string path = here();
    levels_.push_back({std::move(path), array});
  }
  std::vector<Level> levels_;
  std::string key_;
};

// Text is copied into an owned string so the stored rows do not hold views; any other alternative
// becomes null.
Value row_value(const WorldValue& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* t = std::get_if<std::string_view>(&v)) return std::string(*t);
  return std::monostate{};
}

// Keeps every row of each table in the order written and ignores skip notices.
struct Rows : WorldRowSink {
  std::map<WorldTable, std::vector<std::vector<Value>>> tables;
  bool row(WorldTable table, std::span<const WorldValue> values) override {
    auto& row = tables[table].emplace_back();
    for (const WorldValue& v : values) row.push_back(row_value(v));
    return true;
  }
  void skip(std::string_view) override {}
};

// The position of a column in its table's rows.
std::size_t column(WorldTable table, std::string_view name) {
  // Linear search by name; an unknown name records a failure and returns 0 so the test keeps
  // running.
  const auto columns = world_table(table).columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  ADD_FAILURE() << "no column " << name;
  return 0;
}

template <class Describe>
RecordingSink recorded(Describe describe) {
  RecordingSink sink;
  describe(sink);
  return sink;
}

template <class Describe>
std::string json_of(Describe describe) {
  // The compact writer is finished after describe returns, and its result is dereferenced
  // unchecked.
  common::JsonWriter w = compact_json_writer();
  JsonRecordSink sink(w);
  describe(sink);
  return *std::move(w).finish();
}

class RecordModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = testing::write_small_world(dir_.path());
    // archives_ holds the portal archive first and the cell archive second, which is what portal()
    // and cell() rely on.
    for (const auto& path : {world_.portal, world_.cell}) {
      auto opened = Archive::open(path);
      ASSERT_TRUE(opened) << opened.error().message();
      archives_.push_back(std::move(*opened));
    }
    // Pointers are taken only after both archives are pushed, since a later push could reallocate
    // the vector and leave earlier pointers dangling.
    std::vector<const Archive*> pointers{&archives_[0], &archives_[1]};
    // All world tables are written once here, and every test compares records against these rows.
    ASSERT_TRUE(write_world_rows(pointers, {}, rows_));
  }
  const Archive& portal() const { return archives_[0]; }
  const Archive& cell() const { return archives_[1]; }
  const std::vector<std::vector<Value>>& rows(WorldTable t) { return rows_.tables[t]; }
  // Dereferenced unchecked: callers ask only for files the small world holds.
  Bytes content(const Archive& archive, std::uint32_t id) {
    return *archive.get_file_in_namespace(NamespaceChoice(), id);
  }

  testing::TempDir dir_;
  testing::SmallWorld world_;
  std::vector<Archive> archives_;
  Rows rows_;
};

TEST_F(RecordModelTest, WeeniesAgreeWithTheirRows) {
  auto list = list_entries(portal());
  ASSERT_TRUE(list);
  std::size_t row = 0;
  // Weenies are visited in table position order and then key order, and each takes the next
  // Weenies row, so the rows must follow that same order.
  for (const WeenieTablePosition& at : weenie_table_positions(*list)) {
    const ArchiveEntry& entry = list->entries[at.index];
    auto table = read_weenie_table_entry(portal(), entry);
    ASSERT_TRUE(table);
    if (!*table) continue;  // a Table of another kind
    for (const auto& [key, weenie] : weenies_by_key(std::move(**table))) {
      const auto doc = recorded([&](RecordSink& s) { describe_weenie(s, weenie, entry.id); });
      ASSERT_LT(row, rows(WorldTable::Weenies).size());
      const auto& r = rows(WorldTable::Weenies)[row++];
      const auto w = [&r](std::string_view name) { return r[column(WorldTable::Weenies, name)]; };
      EXPECT_EQ(w("table_key"), Value(std::int64_t{key}));
      for (const char* name : {"file_id", "wcid", "weenie_type", "name", "icon_id"}) {
        EXPECT_EQ(w(name), doc.values.at(name)) << name;
      }
      EXPECT_EQ(w("entry_index"), Value(static_cast<std::int64_t>(at.index)));
      // Every property row of this weenie is a property of the document.
      const auto weenie_id = std::get<std::int64_t>(w("weenie_id"));
      const std::pair<WorldTable, const char*> kinds[] = {
          {WorldTable::WeenieInt, "int"},       {WorldTable::WeenieInt64, "int64"},
          {WorldTable::WeenieBool, "bool"},     {WorldTable::WeenieFloat, "float"},
          {WorldTable::WeenieString, "string"}, {WorldTable::WeenieDataId, "data_id"},
          {WorldTable::WeenieInstanceId, "instance_id"}};
      std::size_t documented = 0;
      // Counts document paths under properties/, since each bool adds 0 or 1.
      for (const auto& [name, value] : doc.values) documented += name.starts_with("properties/");
      std::size_t matched = 0;
      for (const auto& [table_kind, kind] : kinds) {
        for (const auto& p : rows(table_kind)) {
          if (p[1] != Value(weenie_id)) continue;
          const auto path = std::string("properties/") + kind + "/" +
                            std::to_string(std::get<std::int64_t>(p[2]));
          EXPECT_EQ(p[3], doc.values.at(path)) << path;
          ++matched;
        }
      }
      // Equal counts mean no documented property lacks a row.
      EXPECT_EQ(matched, documented);
    }
  }
  EXPECT_EQ(row, rows(WorldTable::Weenies).size());
  // The small world holds three weenies.
  EXPECT_EQ(row, 3u);
}

TEST_F(RecordModelTest, LandblocksAndObjectsAgreeWithTheirRowsAndTheObjectLines) {
  std::size_t object_row = 0;
  for (const auto& row : rows(WorldTable::Landblocks)) {
    const auto r = [&row](std::string_view name) {
      return row[column(WorldTable::Landblocks, name)];
    };
    const auto landblock = static_cast<std::uint16_t>(std::get<std::int64_t>(r("landblock")));
    // The high byte of the landblock is grid_x and the low byte grid_y, so 0x0101 gives 1 and 1.
    EXPECT_EQ(r("grid_x"), Value(std::int64_t{landblock >> 8}));
    EXPECT_EQ(r("grid_y"), Value(std::int64_t{landblock & 0xFF}));
    const auto terrain =
        CellLandblock::unpack(content(cell(), std::get<std::int64_t>(r("terrain_file_id"))));
    ASSERT_TRUE(terrain);
    auto info_bytes = cell().get_file_in_namespace(NamespaceChoice(), landblock_info_file_id(landblock));
    std::optional<LandblockInfo> info;
    // No object record leaves info empty, while an unreadable one becomes an empty LandblockInfo.
    if (info_bytes) info = LandblockInfo::unpack(*info_bytes).value_or(LandblockInfo{});
    const auto doc = recorded([&](RecordSink& s) {
      describe_landblock(s, landblock, *terrain, LandblockObjects::List, info ? &*info : nullptr);
    });
    EXPECT_EQ(r("landblock"), doc.values.at("landblock"));
    EXPECT_EQ(r("has_objects"), doc.values.at("has_objects"));
    EXPECT_EQ(r("terrain_file_id"), doc.values.at("id"));
    // Starting at the ends of 0..255 lets the first height replace both bounds; all 81 heights are
    // scanned.
    std::int64_t low = 255, high = 0;
    for (std::size_t k = 0; k < 81; ++k) {
      const auto h = std::get<std::int64_t>(doc.values.at("heights/" + std::to_string(k)));
      low = std::min(low, h);
      high = std::max(high, h);
    }
    EXPECT_EQ(r("height_min"), Value(low));
    EXPECT_EQ(r("height_max"), Value(high));
    // Landblocks without objects or buildings add no object rows.
    if (!info || (info->objects.empty() && info->buildings.empty())) continue;
    std::size_t ordinal = 0;
    // object_row runs on across landblocks, so Objects rows must come in landblock order and then
    // in the order for_each_static_object gives.
    for_each_static_object(*info, [&](StaticObjectKind kind, std::uint32_t id,
                                      const common::Frame& frame) {
      const auto& object = rows(WorldTable::Objects).at(object_row++);
      const auto o = [&object](std::string_view name) {
        return object[column(WorldTable::Objects, name)];
      };
      const std::string at = "objects/" + std::to_string(ordinal) + "/";
      EXPECT_EQ(o("landblock"), Value(std::int64_t{landblock}));
      EXPECT_EQ(o("grid_x"), r("grid_x"));
      EXPECT_EQ(o("grid_y"), r("grid_y"));
      EXPECT_EQ(o("ordinal"), Value(static_cast<std::int64_t>(ordinal++)));
      EXPECT_EQ(o("kind"), Value(std::string(static_object_kind_name(kind))));
      EXPECT_EQ(o("model_id"), doc.values.at(at + "id"));
      for (const char* name : {"x", "y", "z", "qw", "qx", "qy", "qz"}) {
        EXPECT_EQ(o(name), doc.values.at(at + name)) << name;
      }
      // The specified line of the same object, from the same members.
      char line[kMaxObjectLine];
      const char* end = write_object_line(line, id, frame, landblock);
      EXPECT_EQ(std::string(static_cast<const char*>(line), end),
                json_of([&](RecordSink& s) { describe_static_object(s, id, frame, landblock); }) +
                    "\n");
    });
  }
  EXPECT_EQ(object_row, rows(WorldTable::Objects).size());
  EXPECT_EQ(object_row, 3u);
}

TEST_F(RecordModelTest, SpellsEntriesAndMetaAgreeWithTheirRows) {
  const auto table = SpellTable::unpack(content(portal(), kSpellTableId));
  ASSERT_TRUE(table);
  // Exported with default options; rows and spells are paired by position.
  const SpellExportFile file = export_spell_table(*table, {});
  ASSERT_EQ(rows(WorldTable::Spells).size(), file.spells.size());
  std::size_t row = 0;
  for (const auto& [id, members] : file.spells) {
    const auto doc = recorded([&](RecordSink& s) { describe_spell(s, id, members); });
    const auto& r = rows(WorldTable::Spells)[row++];
    EXPECT_EQ(r[column(WorldTable::Spells, "spell_id")], doc.values.at("id"));
    const auto columns = world_table(WorldTable::Spells).columns;
    // Every column from name onward is compared with the document member of the same name, except
    // the Components columns, which are skipped.
    for (std::size_t c = column(WorldTable::Spells, "name"); c < columns.size(); ++c) {
      if (columns[c].kind == WorldColumnKind::Components) continue;
      EXPECT_EQ(r[c], doc.values.at(std::string(columns[c].name))) << columns[c].name;
    }
  }
  const auto& entries = rows(WorldTable::Entries);
  std::size_t e = 0;
  // Entries rows hold all of one archive's entries, then the next's, in list order, tracked by e
  // across both archives.
  for (std::size_t a = 0; a < archives_.size(); ++a) {
    auto list = list_entries(archives_[a]);
    ASSERT_TRUE(list);
    for (const ArchiveEntry& entry : list->entries) {
      const auto doc = recorded(
          [&](RecordSink& s) { describe_entry(s, archives_[a], list->label(entry), entry); });
      const auto& row = entries.at(e++);
      const auto r = [&row](std::string_view name) { return row[column(WorldTable::Entries, name)]; };
      EXPECT_EQ(r("file_id"), doc.values.at("id"));
      EXPECT_EQ(r("type_code"), doc.values.at("type"));
      EXPECT_EQ(r("type_label"), doc.values.at("label"));
      EXPECT_EQ(r("size"), doc.values.at("size"));
      EXPECT_EQ(r("flags"), doc.values.at("flags"));
    }
    auto meta = read_archive_meta(archives_[a]);
    ASSERT_TRUE(meta);
    const auto doc = recorded([&](RecordSink& s) { describe_meta(s, *meta); });
    const auto& archive_row = rows(WorldTable::Archives).at(a);
    // Columns 2 and 3 of an Archives row hold the provider and the namespace.
    EXPECT_EQ(archive_row[2], doc.values.at("provider"));
    EXPECT_EQ(archive_row[3], doc.values.at("namespace"));
  }
  EXPECT_EQ(e, entries.size());
}

TEST_F(RecordModelTest, JsonNamesIdsLandblocksAndNonFiniteValuesOneWay) {
  const auto terrain = CellLandblock::unpack(content(cell(), 0x0101FFFF));
  ASSERT_TRUE(terrain);
  // Landblocks and ids are written as quoted hex of four and eight digits. A null info still
  // yields an empty "objects" array.
  const std::string landblock = json_of([&](RecordSink& s) {
    describe_landblock(s, 0x0101, *terrain, LandblockObjects::List, nullptr);
  });
  EXPECT_TRUE(landblock.starts_with(
      R"({"landblock":"0x0101","id":"0x0101FFFF","has_objects":true,"terrain":[)"))
      << landblock;
  EXPECT_NE(landblock.find(R"(],"heights":[0,1,2,)"), std::string::npos);
  EXPECT_TRUE(landblock.ends_with(R"(],"objects":[]})"));
  // NaN and infinity are written as null. Whole floats drop their fraction, as qw is 1, while
  // scale is written as 1.0.
  const common::Frame odd{{NAN, INFINITY, 1.5f}, {1.0f, 0.0f, 0.0f, 0.0f}};
  EXPECT_EQ(json_of([&](RecordSink& s) { describe_static_object(s, 0x02000001, odd, 0x7F7F); }),
            R"({"lb":"0x7F7F","id":"0x02000001","x":null,"y":null,"z":1.5,"qw":1,"qx":0,)"
            R"("qy":0,"qz":0,"scale":1.0})");
}

}  // namespace
}  // namespace vandrel::dat
