#pragma once
// The spell export: selecting spells and fields of a decoded spell table and
// writing them as one JSON document.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrel/dat/records/spell_table.hpp"

namespace vandrel::dat {

enum class SpellExportSchool : std::uint8_t { War, Life, Item, Creature, Void };
enum class SpellExportField : std::uint8_t {
  Name,
  Description,
  School,
  Category,
  Bitfield,
  BaseMana,
  BaseRangeConstant,
  BaseRangeMod,
  Power,
  RawComponents,
  ManaMod,
  FormulaVersion,
};
enum class SpellExportPreset : std::uint8_t { Base, Minimal };

// Command-line names, in declaration order.
inline constexpr std::array<std::string_view, 5> kSpellSchoolNames = {"war", "life", "item",
                                                                      "creature", "void"};
inline constexpr std::array<std::string_view, 12> kSpellFieldNames = {
    "name",  "description",    "school",   "category", "bitfield",        "base-mana",
    "base-range-constant", "base-range-mod", "power", "raw-components", "mana-mod",
    "formula-version"};
// The number a spell's school field holds for a school: war is 1, then in
// declaration order.
constexpr std::uint32_t spell_school_number(SpellExportSchool school) {
  return static_cast<std::uint32_t>(school) + 1;
}
inline constexpr std::array<std::string_view, 2> kSpellPresetNames = {"base", "minimal"};

// The JSON key of a field: its command-line name with "_" for "-".
std::string_view spell_field_key(SpellExportField field);

struct SpellExportRequest {
  std::vector<SpellExportSchool> schools;  // empty: every school
  std::vector<std::uint32_t> categories;   // empty: every category
  std::vector<SpellExportField> fields;    // empty: the preset's fields
  SpellExportPreset preset = SpellExportPreset::Base;

  // The explicit fields, or else the preset's, each kept at its first
  // occurrence. Never empty.
  std::vector<SpellExportField> resolved_fields() const;
};

// A text, an unsigned number, a float that is null when not finite, or the
// eight component values.
using SpellExportValue =
    std::variant<std::string, std::uint32_t, std::optional<double>, std::array<std::uint32_t, 8>>;

struct SpellExportMember {
  SpellExportField field;
  SpellExportValue value;
};

struct SpellExportFile {
  std::uint32_t file_id = 0;  // the table's own id
  std::vector<SpellExportField> fields;
  // Spell id -> members sorted by the byte order of their JSON keys.
  std::map<std::uint32_t, std::vector<SpellExportMember>> spells;

  // The indented document, without a final line feed; fails only on text
  // that is not UTF-8.
  std::expected<std::string, std::string> to_json() const;
};

SpellExportFile export_spell_table(const dat::SpellTable& table,
                                   const SpellExportRequest& request);

}  // namespace vandrel::dat
