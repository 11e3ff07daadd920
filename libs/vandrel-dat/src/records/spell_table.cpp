/*
 * Parses a spell table record: an id, a counted table of SpellBase entries keyed by spell id, and
 * a counted table of spell sets. All readers advance one shared ByteReader in record order, and
 * each failure names the field and record it came from. Each spell's extras are picked by trying
 * every variant from the same position. Text fields are length-prefixed bytes with their nibbles
 * swapped, then passed to decode_text.
 */
#include "vandrel/dat/records/spell_table.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vandrel/dat/records/text_encoding.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

template <class T>
using Result = std::expected<T, ReadError>;
using Loc = std::source_location;

constexpr std::string_view kSpellTable = "SpellTable";
constexpr std::string_view kSpellBase = "SpellBase";
constexpr std::string_view kSpellSet = "SpellSet";
constexpr std::string_view kSpellSetTiers = "SpellSetTiers";
constexpr std::string_view kEnchantment = "SpellExtras::Enchantment";
constexpr std::string_view kPortalSummon = "SpellExtras::PortalSummon";

// The fewest bytes one table entry (key and value) can take; pre-sizing a
// map never reserves more entries than the remaining bytes could hold.
constexpr std::size_t kMinSpellEntry = 4 + 2 + 2 + 13 * 4 + 8 * 4 + 7 * 4 + 8;
// A u32 key plus four bytes: a set's u16 count and ignored u16, or a tier's i32 count.
constexpr std::size_t kMinSetEntry = 4 + 4;
constexpr std::size_t kMinTierEntry = 4 + 4;

// A counted table: u16 count, an ignored u16, then count × (u32 key, value).
// Failures of the two words and of a key carry only the table's own field
// context; a value's failure gets it added on top of its own.
template <class V, class ReadValue>
Result<std::unordered_map<std::uint32_t, V>> read_table(ByteReader& r, std::string_view field,
                                                         std::string_view record,
                                                         std::size_t min_entry,
                                                         ReadValue read_value,
                                                         Loc loc = Loc::current()) {
  VDR_TRY(const std::uint16_t count, r.read_u16(field, record, loc));
  VDR_TRY_VOID(r.read_u16(field, record, loc));
  std::unordered_map<std::uint32_t, V> map;
  map.reserve(r.reservation(count, min_entry));
  for (std::uint16_t i = 0; i < count; ++i) {
    VDR_TRY(const std::uint32_t key, r.read_u32(field, record, loc));
    VDR_TRY(V value, in_field(read_value(r), field, record, loc));
    // A repeated key keeps the later value: two entries for key 5 yield one entry holding the
    // second.
    map.insert_or_assign(key, std::move(value));
  }
  return map;
}

// Enchantment extras belong to meta_spell_type 1 or 12: a u64 duration and two u32 degrade fields,
// 16 bytes in all. A type mismatch fails at start before anything is read.
Result<SpellExtras::Enchantment> read_enchantment(ByteReader& r, std::uint32_t type,
                                                  std::size_t start) {
  if (type != 1 && type != 12) {
    return std::unexpected(ReadError::assertion(
        "assertion failed: `meta_spell_type == 1 || meta_spell_type == 12`", start));
  }
  SpellExtras::Enchantment e;
  VDR_TRY(e.duration, r.read_u64("duration", kEnchantment));
  VDR_TRY(e.degrade_modifier, r.read_u32("degrade_modifier", kEnchantment));
  VDR_TRY(e.degrade_limit, r.read_u32("degrade_limit", kEnchantment));
  return e;
}

// PortalSummon belongs only to type 7 and is a single u64.
Result<SpellExtras::PortalSummon> read_portal_summon(ByteReader& r, std::uint32_t type,
                                                     std::size_t start) {
  if (type != 7) {
    return std::unexpected(ReadError::assertion("assertion failed: `meta_spell_type == 7`", start));
  }
  SpellExtras::PortalSummon p;
  VDR_TRY(p.portal_lifetime, r.read_u64("portal_lifetime", kPortalSummon));
  return p;
}

// None reads nothing and holds for every type the other two reject. So for any type exactly one
// variant passes its type check, and no_variant arises only when that variant's read fails.
Result<SpellExtras::None> read_none(std::uint32_t type, std::size_t start) {
  if (type == 1 || type == 12 || type == 7) {
    return std::unexpected(ReadError::assertion(
        "assertion failed: `meta_spell_type != 1 && meta_spell_type != 12 && "
        "meta_spell_type != 7`",
        start));
  }
  return SpellExtras::None{};
}

// Tries each variant from the same start; the first that holds and reads
// completely wins. When none does, the error lists every variant's failure.
Result<SpellExtras> read_extras(ByteReader& r, std::uint32_t type) {
  // start is both the rewind point and the offset reported by each type assertion.
  const std::size_t start = r.position();
  std::vector<VariantFailure> failures;
  auto enchantment = read_enchantment(r, type, start);
  if (enchantment) return SpellExtras{*enchantment};
  failures.push_back({"Enchantment", std::move(enchantment).error()});
  // Rewinding before each attempt keeps a partial read by one variant from shifting the next. The
  // final seek leaves the reader at start on failure.
  r.seek(start);
  auto portal = read_portal_summon(r, type, start);
  if (portal) return SpellExtras{*portal};
  failures.push_back({"PortalSummon", std::move(portal).error()});
  r.seek(start);
  auto none = read_none(type, start);
  if (none) return SpellExtras{*none};
  failures.push_back({"None", std::move(none).error()});
  r.seek(start);
  return std::unexpected(ReadError::no_variant(start, std::move(failures)));
}

Result<SpellBase> read_spell_base(ByteReader& r) {
  SpellBase s;
  // Each string is followed by padding up to a multiple of four, so the numeric fields that follow
  // stay aligned.
  VDR_TRY(s.name, in_field(read_obfuscated_string(r), "name", kSpellBase));
  VDR_TRY_VOID(r.align(4, "_align1", kSpellBase));
  VDR_TRY(s.description, in_field(read_obfuscated_string(r), "description", kSpellBase));
  VDR_TRY_VOID(r.align(4, "_align2", kSpellBase));
  VDR_TRY(s.school, r.read_u32("school", kSpellBase));
  VDR_TRY(s.icon_id, r.read_u32("icon_id", kSpellBase));
  VDR_TRY(s.category, r.read_u32("category", kSpellBase));
  VDR_TRY(s.bitfield, r.read_u32("bitfield", kSpellBase));
  VDR_TRY(s.base_mana, r.read_u32("base_mana", kSpellBase));
  VDR_TRY(s.base_range_constant, r.read_f32("base_range_constant", kSpellBase));
  VDR_TRY(s.base_range_mod, r.read_f32("base_range_mod", kSpellBase));
  VDR_TRY(s.power, r.read_u32("power", kSpellBase));
  VDR_TRY(s.spell_economy_mod, r.read_u32("spell_economy_mod", kSpellBase));
  VDR_TRY(s.formula_version, r.read_u32("formula_version", kSpellBase));
  VDR_TRY(s.component_loss, r.read_u32("component_loss", kSpellBase));
  VDR_TRY(s.meta_spell_type, r.read_u32("meta_spell_type", kSpellBase));
  VDR_TRY(s.meta_spell_id, r.read_u32("meta_spell_id", kSpellBase));
  // Extras sit between meta_spell_id and raw_components, so their size (0, 8 or 16 bytes) shifts
  // every later field.
  VDR_TRY(s.extras, in_field(read_extras(r, s.meta_spell_type), "extras", kSpellBase));
  // The array's own size sets how many bytes are read and copied.
  VDR_TRY(const auto components, r.read_bytes(sizeof s.raw_components, "raw_components", kSpellBase));
  std::memcpy(s.raw_components.data(), components.data(), sizeof s.raw_components);
  VDR_TRY(s.caster_effect, r.read_u32("caster_effect", kSpellBase));
  VDR_TRY(s.target_effect, r.read_u32("target_effect", kSpellBase));
  VDR_TRY(s.fizzle_effect, r.read_u32("fizzle_effect", kSpellBase));
  VDR_TRY(s.recovery_interval, r.read_u64("recovery_interval", kSpellBase));
  VDR_TRY(s.recovery_amount, r.read_u32("recovery_amount", kSpellBase));
  VDR_TRY(s.display_order, r.read_u32("display_order", kSpellBase));
  VDR_TRY(s.non_component_target_type, r.read_u32("non_component_target_type", kSpellBase));
  VDR_TRY(s.mana_mod, r.read_u32("mana_mod", kSpellBase));
  return s;
}

// A negative count fails before the list is read, so it carries no context
// of this record.
Result<SpellSetTiers> read_spell_set_tiers(ByteReader& r) {
  VDR_TRY(const std::int32_t count, r.read_i32("spell_count", kSpellSetTiers));
  // read_array takes an unsigned count, so -1 cast without this check would become 2^64-1.
  if (count < 0) {
    return std::unexpected(
        ReadError::assertion(fmt::format("count {} out of range of usize", count), r.position()));
  }
  SpellSetTiers tiers;
  VDR_TRY(tiers.spells, r.read_array<std::uint32_t>(static_cast<std::uint64_t>(count), "spells",
                                                    kSpellSetTiers));
  return tiers;
}

Result<SpellSet> read_spell_set(ByteReader& r) {
  SpellSet set;
  // A spell set is just one table of tiers keyed by u32.
  VDR_TRY(set.tiers, read_table<SpellSetTiers>(r, "tiers", kSpellSet, kMinTierEntry,
                                               read_spell_set_tiers));
  return set;
}

}  // namespace

Result<std::string> read_obfuscated_string(ByteReader& reader) {
  VDR_TRY(const std::uint16_t length, reader.read_u16());
  // A zero length returns an empty string without reading or decoding anything.
  if (length == 0) return std::string();
  VDR_TRY(const auto scrambled, reader.read_bytes(length));
  std::vector<std::byte> plain(scrambled.size());
  // The two nibbles of each byte are swapped, e.g. 0x4A becomes 0xA4; decode_text then picks the
  // encoding from any byte-order mark.
  std::transform(scrambled.begin(), scrambled.end(), plain.begin(),
                 [](std::byte b) { return (b << 4) | (b >> 4); });
  return decode_text(plain);
}

Result<SpellTable> SpellTable::unpack(std::span<const std::byte> bytes) {
  ByteReader r(bytes);
  SpellTable table;
  // Fields are read in a fixed order: id, spells, spell_sets; bytes after spell_sets are not
  // examined.
  VDR_TRY(table.id, r.read_u32("id", kSpellTable));
  VDR_TRY(table.spells,
          read_table<SpellBase>(r, "spells", kSpellTable, kMinSpellEntry, read_spell_base));
  VDR_TRY(table.spell_sets,
          read_table<SpellSet>(r, "spell_sets", kSpellTable, kMinSetEntry, read_spell_set));
  return table;
}

}  // namespace vandrel::dat
