#pragma once
// Builds synthetic spell table files (the content of file 0x0E00000E): the
// table id, the counted spell and spell-set tables, scrambled strings and the
// 4-byte alignment counted from the start of the file. The builder also
// records where each field went, for tests that cut or damage the image.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/dat/records/spell_table.hpp"

namespace vandrel::testing {

// One spell as written. name and description are the plain bytes before
// scrambling (a test may start them with a byte-order mark).
struct SpellFields {
  std::string name;
  std::string description;
  std::uint32_t school = 1;
  std::uint32_t icon_id = 0;
  std::uint32_t category = 0;
  std::uint32_t bitfield = 0;
  std::uint32_t base_mana = 0;
  float base_range_constant = 0;
  float base_range_mod = 0;
  std::uint32_t power = 0;
  std::uint32_t spell_economy_mod = 0;
  std::uint32_t formula_version = 1;
  std::uint32_t component_loss = 0;
  // 1 and 12 write duration, degrade_modifier and degrade_limit (16 bytes);
  // 7 writes portal_lifetime (8 bytes); any other type writes no extras.
  std::uint32_t meta_spell_type = 0;
  std::uint32_t meta_spell_id = 0;
  std::uint64_t duration = 0;
  std::uint32_t degrade_modifier = 0;
  std::uint32_t degrade_limit = 0;
  std::uint64_t portal_lifetime = 0;
  std::array<std::uint32_t, 8> raw_components{};
  std::uint32_t caster_effect = 0;
  std::uint32_t target_effect = 0;
  std::uint32_t fizzle_effect = 0;
  std::uint64_t recovery_interval = 0;
  std::uint32_t recovery_amount = 0;
  std::uint32_t display_order = 0;
  std::uint32_t non_component_target_type = 0;
  std::uint32_t mana_mod = 0;
};

// Tier key and the spell ids of that tier.
using SpellTier = std::pair<std::uint32_t, std::vector<std::uint32_t>>;

// Where one field of the image lies, with the context messages a reader
// attaches when the field is cut short, innermost first. The two words of a
// counted table and each entry key count as part of the table's own field.
struct LaidOutField {
  std::size_t offset;
  std::size_t end;
  std::vector<std::string> contexts;
};

struct BuiltSpellTable {
  std::string image;
  std::vector<LaidOutField> fields;  // in file order; padding is not a field
};

class SpellTableBuilder {
 public:
  explicit SpellTableBuilder(std::uint32_t id = dat::kSpellTableId) : id_(id) {}

  // Entries are written in the order added; an id may repeat.
  SpellTableBuilder& add_spell(std::uint32_t spell_id, SpellFields spell);
  SpellTableBuilder& add_spell_set(std::uint32_t set_id, std::vector<SpellTier> tiers);

  BuiltSpellTable build() const;
  std::string image() const { return build().image; }

 private:
  std::uint32_t id_;
  std::vector<std::pair<std::uint32_t, SpellFields>> spells_;
  std::vector<std::pair<std::uint32_t, std::vector<SpellTier>>> sets_;
};

// Exchanges the two 4-bit halves of every byte.
std::string scramble(std::string_view plain);

// A table of count spells (ids 1 to count) with varied names, schools 1 to 6,
// categories, floats, extras of every layout, and a few spell sets.
SpellTableBuilder synthetic_spell_table(std::size_t count);

}  // namespace vandrel::testing
