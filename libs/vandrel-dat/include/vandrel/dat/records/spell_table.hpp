#pragma once
// The spell table (file 0x0E00000E): every spell definition of the game and
// the spell sets that group them. Positions below count from the first byte
// of the file; all numbers are little-endian.
//
// SpellTable
//   u32            id
//   table          spells      key u32 spell id     -> SpellBase
//   table          spell_sets  key u32 set id       -> SpellSet
//   (trailing bytes are ignored)
//
// table (counted): u16 count, u16 ignored, count × (u32 key, value); a key
// that repeats replaces the earlier entry.
//
// SpellBase
//   scrambled      name
//   0..3 bytes     _align1     skipped up to the next multiple of 4
//   scrambled      description
//   0..3 bytes     _align2
//   u32 school, u32 icon_id, u32 category, u32 bitfield, u32 base_mana,
//   f32 base_range_constant, f32 base_range_mod, u32 power,
//   u32 spell_economy_mod, u32 formula_version, u32 component_loss,
//   u32 meta_spell_type, u32 meta_spell_id
//   0/8/16 bytes   extras      SpellExtras, chosen by meta_spell_type
//   8 × u32        raw_components
//   u32 caster_effect, u32 target_effect, u32 fizzle_effect,
//   u64 recovery_interval, u32 recovery_amount, u32 display_order,
//   u32 non_component_target_type, u32 mana_mod
//
// SpellExtras, tried in this order:
//   Enchantment    meta_spell_type 1 or 12: u64 duration, u32 degrade_modifier,
//                  u32 degrade_limit
//   PortalSummon   meta_spell_type 7: u64 portal_lifetime
//   None           any other type: nothing
//
// SpellSet: table tiers, key u32 -> SpellSetTiers
// SpellSetTiers: i32 spell_count, spell_count × u32 spells
//
// scrambled string: u16 length L, then L bytes whose two 4-bit halves are
// swapped; the unscrambled bytes are decoded as game text (windows-1252, or
// UTF-8/UTF-16 after a byte-order mark).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/read_error.hpp"

namespace vandrel::dat {

// The file id of the spell table in the portal dataset.
inline constexpr std::uint32_t kSpellTableId = 0x0E00000E;

struct SpellExtras {
  struct Enchantment {
    std::uint64_t duration = 0;
    std::uint32_t degrade_modifier = 0;
    std::uint32_t degrade_limit = 0;
  };
  struct PortalSummon {
    std::uint64_t portal_lifetime = 0;
  };
  struct None {};

  std::variant<Enchantment, PortalSummon, None> value = None{};
};

struct SpellBase {
  std::string name;
  std::string description;
  std::uint32_t school = 0;
  std::uint32_t icon_id = 0;
  std::uint32_t category = 0;
  std::uint32_t bitfield = 0;
  std::uint32_t base_mana = 0;
  float base_range_constant = 0;
  float base_range_mod = 0;
  std::uint32_t power = 0;
  std::uint32_t spell_economy_mod = 0;
  std::uint32_t formula_version = 0;
  std::uint32_t component_loss = 0;
  std::uint32_t meta_spell_type = 0;
  std::uint32_t meta_spell_id = 0;
  SpellExtras extras;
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

struct SpellSetTiers {
  std::vector<std::uint32_t> spells;
};

struct SpellSet {
  std::unordered_map<std::uint32_t, SpellSetTiers> tiers;
};

struct SpellTable {
  std::uint32_t id = 0;
  std::unordered_map<std::uint32_t, SpellBase> spells;
  std::unordered_map<std::uint32_t, SpellSet> spell_sets;

  // Decodes a whole spell table file. A failure carries the innermost error
  // and one context per enclosing field; no partial table is returned.
  [[nodiscard]] static std::expected<SpellTable, ReadError> unpack(
      std::span<const std::byte> bytes);
};

// Reads a scrambled string at the cursor: the u16 length, then that many
// bytes. Consumes no terminator and no padding. Errors carry no context.
[[nodiscard]] std::expected<std::string, ReadError> read_obfuscated_string(ByteReader& reader);

}  // namespace vandrel::dat
