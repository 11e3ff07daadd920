/*
 * Tests export_spell_table and SpellExportFile::to_json. A request keeps spells by school and
 * category, and picks fields from an explicit list or a preset. The JSON text is checked exactly:
 * two-space indent, spell ids as string keys in numeric order, members in key order, null for NaN
 * and infinity, and an error for text that is not UTF-8.
 */
#include "vandrel/dat/records/spell_export.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace vandrel::dat {
namespace {

using F = SpellExportField;
using S = SpellExportSchool;

dat::SpellBase spell(std::uint32_t school, std::uint32_t category, std::uint32_t power = 0) {
  dat::SpellBase s;
  s.name = "spell";
  s.school = school;
  s.category = category;
  s.power = power;
  return s;
}

std::vector<std::uint32_t> kept_ids(const SpellExportFile& file) {
  std::vector<std::uint32_t> ids;
  for (const auto& [id, members] : file.spells) ids.push_back(id);
  return ids;
}

// Fails the test when to_json returns an error, and yields "" in that case.
std::string json(const SpellExportFile& file) {
  auto text = file.to_json();
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

TEST(SpellExport, WritesTheDocumentWithSpellIdsInNumericOrder) {
  dat::SpellTable table;
  table.id = 100;
  table.spells[12] = spell(4, 0, 10);
  table.spells[7] = spell(1, 0, 5);
  SpellExportRequest request;
  request.fields = {F::Power, F::School};
  EXPECT_EQ(json(export_spell_table(table, request)),
            "{\n"
            "  \"fileId\": 100,\n"
            "  \"fields\": [\n"
            "    \"power\",\n"
            "    \"school\"\n"
            "  ],\n"
            "  \"spells\": {\n"
            "    \"7\": {\n"
            "      \"power\": 5,\n"
            "      \"school\": 1\n"
            "    },\n"
            "    \"12\": {\n"
            "      \"power\": 10,\n"
            "      \"school\": 4\n"
            "    }\n"
            "  }\n"
            "}");

  table.spells.clear();
  // Ids come out in numeric order, not as strings: "9" sorts before "10", and the u32 maximum
  // comes last.
  for (std::uint32_t id : {10u, 9u, 100u, 4294967295u, 0u}) table.spells[id] = spell(1, 0);
  EXPECT_EQ(kept_ids(export_spell_table(table, request)),
            (std::vector<std::uint32_t>{0, 9, 10, 100, 4294967295u}));
}

TEST(SpellExport, ResolvesFieldsFromTheListOrThePreset) {
  // Every field in declaration order, which is also what the Base preset resolves to.
  const std::vector<F> all = {F::Name,         F::Description,       F::School, F::Category,
                              F::Bitfield,     F::BaseMana,          F::BaseRangeConstant,
                              F::BaseRangeMod, F::Power,             F::RawComponents,
                              F::ManaMod,      F::FormulaVersion};
  const struct {
    std::vector<F> fields;
    SpellExportPreset preset;
    std::vector<F> resolved;
  } cases[] = {
      {{}, SpellExportPreset::Base, all},
      {{},
       SpellExportPreset::Minimal,
       {F::Name, F::Description, F::School, F::Category, F::Bitfield, F::BaseRangeConstant,
        F::BaseRangeMod, F::Power}},
      {{F::Power, F::Name, F::Power}, SpellExportPreset::Base, {F::Power, F::Name}},
      {{F::ManaMod, F::ManaMod}, SpellExportPreset::Minimal, {F::ManaMod}},
  };
  for (const auto& c : cases) {
    SpellExportRequest request;
    request.fields = c.fields;
    request.preset = c.preset;
    EXPECT_EQ(request.resolved_fields(), c.resolved);
  }
  std::vector<std::string_view> keys;
  for (F f : all) keys.push_back(spell_field_key(f));
  EXPECT_EQ(keys, (std::vector<std::string_view>{
                      "name", "description", "school", "category", "bitfield", "base_mana",
                      "base_range_constant", "base_range_mod", "power", "raw_components",
                      "mana_mod", "formula_version"}));
}

TEST(SpellExport, FiltersBySchoolAndCategory) {
  dat::SpellTable table;
  // id = 10 × school + category; school 0 and 6 are outside the five schools.
  for (std::uint32_t school = 0; school <= 6; ++school) {
    for (std::uint32_t category = 0; category <= 2; ++category) {
      table.spells[10 * school + category] = spell(school, category);
    }
  }
  // Empty filters keep all 21 spells. Any school filter drops schools 0 and 6, and War, Life and
  // Void keep schools 1, 2 and 5. Filters on both school and category must both match, so War with
  // category 7 keeps nothing. The order of listed categories does not matter.
  const struct {
    std::vector<S> schools;
    std::vector<std::uint32_t> categories;
    std::vector<std::uint32_t> kept;
  } cases[] = {
      {{}, {}, {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62}},
      {{S::Void}, {}, {50, 51, 52}},
      {{S::War, S::Life}, {}, {10, 11, 12, 20, 21, 22}},
      {{S::Item, S::Creature}, {2}, {32, 42}},
      {{}, {0}, {0, 10, 20, 30, 40, 50, 60}},
      {{}, {2, 1}, {1, 2, 11, 12, 21, 22, 31, 32, 41, 42, 51, 52, 61, 62}},
      {{S::War}, {7}, {}},
  };
  for (const auto& c : cases) {
    SpellExportRequest request;
    request.schools = c.schools;
    request.categories = c.categories;
    EXPECT_EQ(kept_ids(export_spell_table(table, request)), c.kept);
  }
}

TEST(SpellExport, AnEmptySelectionIsStillAWholeDocument) {
  dat::SpellTable table;
  table.id = 0x0E00000E;
  table.spells[1] = spell(1, 0);
  SpellExportRequest request;
  // Category 99 matches no spell, yet the output keeps fileId, written in decimal, the fields list
  // and an empty spells object.
  request.categories = {99};
  request.fields = {F::Name};
  EXPECT_EQ(json(export_spell_table(table, request)),
            "{\n  \"fileId\": 234881038,\n  \"fields\": [\n    \"name\"\n  ],\n"
            "  \"spells\": {}\n}");
}

TEST(SpellExport, WritesEveryFieldWithMembersInKeyOrder) {
  dat::SpellBase s;
  s.name = "Say \"Hi\"\nTwice";
  s.description = "Caf\u00e9 \\ \u20ac";
  s.school = 5;
  s.category = 4294967295u;
  s.bitfield = 0x80000000u;
  s.base_mana = 40;
  s.base_range_constant = 2.0f;
  // NaN and negative infinity are written as null, while -0.0 keeps its sign. Floats are widened
  // to double, so 0.1f prints as 0.10000000149011612, and 2.0 keeps its ".0".
  s.base_range_mod = std::numeric_limits<float>::quiet_NaN();
  s.power = 0;
  s.raw_components = {1, 2, 3, 4, 5, 6, 7, 8};
  s.mana_mod = 9;
  s.formula_version = 3;
  dat::SpellTable table;
  table.id = 1;
  table.spells[42] = s;
  table.spells[43] = s;
  table.spells[43].base_range_constant = 0.1f;
  table.spells[43].base_range_mod = -std::numeric_limits<float>::infinity();
  table.spells[44] = s;
  table.spells[44].base_range_constant = 1e20f;
  table.spells[44].base_range_mod = -0.0f;

  // A default request writes all twelve fields, with members sorted by key rather than in field
  // order.
  const std::string text = json(export_spell_table(table, SpellExportRequest{}));
  const std::string members_42 =
      "    \"42\": {\n"
      "      \"base_mana\": 40,\n"
      "      \"base_range_constant\": 2.0,\n"
      "      \"base_range_mod\": null,\n"
      "      \"bitfield\": 2147483648,\n"
      "      \"category\": 4294967295,\n"
      "      \"description\": \"Caf\u00e9 \\\\ \u20ac\",\n"
      "      \"formula_version\": 3,\n"
      "      \"mana_mod\": 9,\n"
      "      \"name\": \"Say \\\"Hi\\\"\\nTwice\",\n"
      "      \"power\": 0,\n"
      "      \"raw_components\": [\n"
      "        1,\n        2,\n        3,\n        4,\n        5,\n        6,\n        7,\n"
      "        8\n"
      "      ],\n"
      "      \"school\": 5\n"
      "    },\n";
  EXPECT_NE(text.find(members_42), std::string::npos) << text;
  EXPECT_NE(text.find("\"base_range_constant\": 0.10000000149011612,\n"
                      "      \"base_range_mod\": null,"),
            std::string::npos);
  EXPECT_NE(text.find("\"base_range_constant\": 1.0000000200408773e+20,\n"
                      "      \"base_range_mod\": -0.0,"),
            std::string::npos)
      << text;
}

TEST(SpellExport, TextThatIsNotUtf8CannotBeSerialized) {
  dat::SpellTable table;
  table.spells[1] = spell(1, 0);
  // The name ends in a lone byte that is not valid UTF-8, so to_json returns an error string
  // instead of text.
  table.spells[1].name = "broken \xC3";
  SpellExportRequest request;
  request.fields = {F::Name};
  auto text = export_spell_table(table, request).to_json();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "string is not valid UTF-8");
}

}  // namespace
}  // namespace vandrel::dat
