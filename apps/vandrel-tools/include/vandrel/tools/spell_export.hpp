/*
 * Declares the spell schools, export fields and field presets as enums, each with its command-line
 * words beside it. Every names array lists its words in the same order as the enumerators, because
 * the command-line parser turns a word's position in the array directly into the enum value.
 * Adding or reordering a field therefore means changing both lists together.
 */
#pragma once
// The spell export: selecting spells and fields of a decoded spell table.

#include <array>
#include <cstdint>
#include <string_view>

namespace vandrel::tools {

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
// Twelve words for the twelve SpellExportField enumerators; "base-mana" sits at position 5, so it
// converts to BaseMana.
inline constexpr std::array<std::string_view, 12> kSpellFieldNames = {
    "name",  "description",    "school",   "category", "bitfield",        "base-mana",
    "base-range-constant", "base-range-mod", "power", "raw-components", "mana-mod",
    "formula-version"};
inline constexpr std::array<std::string_view, 2> kSpellPresetNames = {"base", "minimal"};

}  // namespace vandrel::tools
