/*
 * Builds spell table images for tests and records, for every field, its byte range and the chain
 * of "While parsing" context messages that locate it. Writer appends each field through a lambda
 * and pairs it with the context stack kept by enter and leave. SpellTableBuilder::build writes the
 * table id, the spells with their bodies, then the spell sets with their tiers. Each enter must be
 * matched by a leave before the next sibling, or later fields inherit the wrong context.
 * synthetic_spell_table makes a large table with varied values.
 */
#include "vandrel/testing/spell_table_builder.hpp"

#include <limits>

#include <fmt/format.h>

#include "vandrel/testing/dat_builder.hpp"

namespace vandrel::testing {
namespace {

// Appends fields to the image and records each one's span and contexts.
class Writer {
 public:
  // Holds the image and one span per field, in the order the fields were written.
  BuiltSpellTable built;

  template <class Write>
  void field(std::string_view name, std::string_view record, Write&& write) {
    const std::size_t start = built.image.size();
    write(built.image);
    // Contexts run innermost first: a tier's spell_count gets its own message, then tiers in
    // SpellSet, then spell_sets in SpellTable.
    std::vector<std::string> contexts{fmt::format("While parsing field '{}' in {}", name, record)};
    contexts.insert(contexts.end(), outer_.rbegin(), outer_.rend());
    built.fields.push_back({start, built.image.size(), std::move(contexts)});
  }
  void u32(std::string_view name, std::string_view record, std::uint32_t value) {
    field(name, record, [&](std::string& out) { append_u32(out, value); });
  }
  void u64(std::string_view name, std::string_view record, std::uint64_t value) {
    field(name, record, [&](std::string& out) { append_u64(out, value); });
  }
  void f32(std::string_view name, std::string_view record, float value) {
    field(name, record, [&](std::string& out) { append_f32(out, value); });
  }
  // A 16-bit plain length comes before the scrambled bytes; the span covers both and always names
  // SpellBase.
  void scrambled(std::string_view name, std::string_view plain) {
    field(name, "SpellBase", [&](std::string& out) {
      append_u16(out, static_cast<std::uint16_t>(plain.size()));
      out += scramble(plain);
    });
  }
  // Zero bytes up to the next multiple of 4 from the start of the file.
  void align() {
    while (built.image.size() % 4 != 0) built.image += '\0';
  }
  // The two words of a counted table, under the table's own field.
  void table_header(std::string_view name, std::string_view record, std::size_t count) {
    // The count and the zero word form one span named after the table; the entries follow as their
    // own fields.
    field(name, record, [&](std::string& out) {
      append_u16(out, static_cast<std::uint16_t>(count));
      append_u16(out, 0);
    });
  }
  void enter(std::string_view name, std::string_view record) {
    outer_.push_back(fmt::format("While parsing field '{}' in {}", name, record));
  }
  void leave() { outer_.pop_back(); }

 private:
  std::vector<std::string> outer_;  // enclosing fields, outermost first
};

void write_spell(Writer& w, const SpellFields& s) {
  constexpr std::string_view kBase = "SpellBase";
  w.scrambled("name", s.name);
  // The padding after each string belongs to no field, so no span covers it.
  w.align();
  w.scrambled("description", s.description);
  w.align();
  w.u32("school", kBase, s.school);
  w.u32("icon_id", kBase, s.icon_id);
  w.u32("category", kBase, s.category);
  w.u32("bitfield", kBase, s.bitfield);
  w.u32("base_mana", kBase, s.base_mana);
  w.f32("base_range_constant", kBase, s.base_range_constant);
  w.f32("base_range_mod", kBase, s.base_range_mod);
  w.u32("power", kBase, s.power);
  w.u32("spell_economy_mod", kBase, s.spell_economy_mod);
  w.u32("formula_version", kBase, s.formula_version);
  w.u32("component_loss", kBase, s.component_loss);
  w.u32("meta_spell_type", kBase, s.meta_spell_type);
  w.u32("meta_spell_id", kBase, s.meta_spell_id);
  // Meta types 1 and 12 carry a 64-bit duration and two 32-bit degrade words, type 7 carries a
  // 64-bit portal lifetime, and any other type carries no extras.
  if (s.meta_spell_type == 1 || s.meta_spell_type == 12) {
    w.field("extras", kBase, [&](std::string& out) {
      append_u64(out, s.duration);
      append_u32(out, s.degrade_modifier);
      append_u32(out, s.degrade_limit);
    });
  } else if (s.meta_spell_type == 7) {
    w.u64("extras", kBase, s.portal_lifetime);
  }
  // All components are written in one span, whatever their values.
  w.field("raw_components", kBase, [&](std::string& out) {
    for (std::uint32_t c : s.raw_components) append_u32(out, c);
  });
  w.u32("caster_effect", kBase, s.caster_effect);
  w.u32("target_effect", kBase, s.target_effect);
  w.u32("fizzle_effect", kBase, s.fizzle_effect);
  w.u64("recovery_interval", kBase, s.recovery_interval);
  w.u32("recovery_amount", kBase, s.recovery_amount);
  w.u32("display_order", kBase, s.display_order);
  w.u32("non_component_target_type", kBase, s.non_component_target_type);
  w.u32("mana_mod", kBase, s.mana_mod);
}

}  // namespace

SpellTableBuilder& SpellTableBuilder::add_spell(std::uint32_t spell_id, SpellFields spell) {
  spells_.emplace_back(spell_id, std::move(spell));
  return *this;
}

SpellTableBuilder& SpellTableBuilder::add_spell_set(std::uint32_t set_id,
                                                    std::vector<SpellTier> tiers) {
  sets_.emplace_back(set_id, std::move(tiers));
  return *this;
}

BuiltSpellTable SpellTableBuilder::build() const {
  Writer w;
  w.u32("id", "SpellTable", id_);
  w.table_header("spells", "SpellTable", spells_.size());
  for (const auto& [id, spell] : spells_) {
    // Each spell's key is its own field in SpellTable, outside the spell's context; the fields of
    // its body sit under it.
    w.u32("spells", "SpellTable", id);
    w.enter("spells", "SpellTable");
    write_spell(w, spell);
    w.leave();
  }
  w.table_header("spell_sets", "SpellTable", sets_.size());
  for (const auto& [id, tiers] : sets_) {
    w.u32("spell_sets", "SpellTable", id);
    w.enter("spell_sets", "SpellTable");
    w.table_header("tiers", "SpellSet", tiers.size());
    for (const auto& [key, spells] : tiers) {
      w.u32("tiers", "SpellSet", key);
      w.enter("tiers", "SpellSet");
      w.u32("spell_count", "SpellSetTiers", static_cast<std::uint32_t>(spells.size()));
      // An empty tier writes just its zero count, so no empty span is recorded.
      if (!spells.empty()) {
        w.field("spells", "SpellSetTiers", [&](std::string& out) {
          for (std::uint32_t spell : spells) append_u32(out, spell);
        });
      }
      w.leave();
    }
    w.leave();
  }
  return std::move(w.built);
}

std::string scramble(std::string_view plain) {
  std::string out(plain);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    // Swaps the two nibbles of each byte: 'A' (0x41) becomes 0x14, and applying it twice gives
    // back the input.
    c = static_cast<char>(((b & 0x0F) << 4) | (b >> 4));
  }
  return out;
}

SpellTableBuilder synthetic_spell_table(std::size_t count) {
  constexpr std::uint32_t kMetaTypes[] = {0, 1, 2, 7, 12};
  SpellTableBuilder builder;
  for (std::uint32_t i = 1; i <= count; ++i) {
    SpellFields s;
    // Multiples of 97 take the quoted, two-line name even when they are also multiples of 50, as
    // 4850 is.
    if (i % 97 == 0) {
      s.name = fmt::format("Bolt \"{}\"\nof Lore", i);
    } else if (i % 50 == 0) {
      s.name = fmt::format("Price \x80{}", i);  // windows-1252: the euro sign
    } else {
      s.name = fmt::format("Spell {}", i);
    }
    s.description = fmt::format("Description of spell {}{}", i, std::string(i % 7, '.'));
    s.school = 1 + i % 6;
    s.icon_id = 0x06000000 + i;
    s.category = i % 40;
    // The product wraps modulo 2^32, which spreads bit patterns across the word.
    s.bitfield = i * 2654435761u;
    s.base_mana = 5 + i % 300;
    s.base_range_constant = static_cast<float>(i % 10) * 0.5f;
    // Every 17th spell stores a NaN range modifier.
    s.base_range_mod = i % 17 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                   : static_cast<float>(i % 5) * 0.1f;
    s.power = i % 400;
    s.formula_version = 1 + i % 3;
    // The meta type cycles with i % 5: spell 1 gets type 1 with duration extras, spell 3 gets type
    // 7 with the portal lifetime, and spell 5 gets type 0 with no extras.
    s.meta_spell_type = kMetaTypes[i % 5];
    s.meta_spell_id = i;
    s.duration = 60 * (i % 30);
    s.portal_lifetime = 120;
    // Spells whose number is a multiple of 4 have components 5 to 7 set to zero; the other
    // components are i + k.
    for (std::uint32_t k = 0; k < 8; ++k) s.raw_components[k] = i % 4 == 0 && k > 4 ? 0 : i + k;
    s.mana_mod = i % 13;
    builder.add_spell(i, std::move(s));
  }
  // There are count / 100 + 1 sets, so 250 spells give 3 sets; set s has tier 0 holding s and s +
  // 1 and tier 10 holding s + 2.
  for (std::uint32_t set = 1; set <= count / 100 + 1; ++set) {
    builder.add_spell_set(set, {{0, {set, set + 1}}, {10, {set + 2}}});
  }
  return builder;
}

}  // namespace vandrel::testing
