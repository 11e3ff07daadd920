#include "vandrel/dat/records/spell_table.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/spell_table_builder.hpp"
#include "vandrel/testing/read_errors.hpp"

namespace vandrel::dat {
namespace {

using testing::append_f32;
using testing::append_u16;
using testing::append_u32;
using testing::append_u64;
using testing::SpellFields;
using testing::SpellTableBuilder;

using testing::context_messages;

// Builds a minimal spell whose description comes from its name, so its two strings differ in
// length; every other field keeps whatever SpellFields holds by default.
SpellFields spell(std::string name, std::uint32_t meta_spell_type) {
  SpellFields s;
  s.name = std::move(name);
  // Reads s.name, not name, because name was moved from on the line above; spell("ab", 5) gets the
  // description "desc of ab".
  s.description = "desc of " + s.name;
  s.meta_spell_type = meta_spell_type;
  return s;
}

// Gives every field a distinct value, so a field read at the wrong offset or width, or two fields
// swapped, shows up as a mismatch; each 64-bit value uses eight different bytes, so byte order is
// checked too.
TEST(SpellTable, RoundTripsEveryFieldThroughTheBuilder) {
  SpellFields full;
  full.name = "Flame Bolt";
  full.description = "Shoots a bolt";
  full.school = 1;
  full.icon_id = 0x06001234;
  full.category = 33;
  full.bitfield = 0x80000001;
  full.base_mana = 15;
  full.base_range_constant = 0.1f;
  full.base_range_mod = -2.5f;
  full.power = 300;
  full.spell_economy_mod = 7;
  full.formula_version = 2;
  full.component_loss = 9;
  // Type 12 selects the Enchantment extras, which carry duration, degrade_modifier and
  // degrade_limit; the other spells' types cover the remaining branches.
  full.meta_spell_type = 12;
  full.meta_spell_id = 4242;
  full.duration = 0x1122334455667788;
  full.degrade_modifier = 3;
  full.degrade_limit = 4;
  // The last component is 0xFFFFFFFF, so the whole unsigned 32-bit range must survive the round
  // trip.
  full.raw_components = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF};
  full.caster_effect = 11;
  full.target_effect = 12;
  full.fizzle_effect = 13;
  full.recovery_interval = 0xAABBCCDDEEFF0011;
  full.recovery_amount = 14;
  full.display_order = 15;
  full.non_component_target_type = 16;
  full.mana_mod = 17;
  // Type 7 selects PortalSummon, whose payload is the 64-bit portal_lifetime set below.
  SpellFields portal = spell("Portal", 7);
  portal.portal_lifetime = 0x0102030405060708;

  // Names of 0 to 4 bytes put every width of padding behind them.
  const auto bytes = SpellTableBuilder(0x0E00000E)
                         .add_spell(10, full)
                         .add_spell(20, portal)
                         .add_spell(30, spell("", 2))
                         .add_spell(31, spell("a", 0))
                         .add_spell(32, spell("ab", 5))
                         .add_spell(33, spell("abc", 1))
                         .add_spell(34, spell("abcd", 0))
                         .add_spell_set(5, {{0, {10, 20}}, {1, {}}})
                         .add_spell_set(6, {})
                         .image();
  auto table = SpellTable::unpack(as_bytes(bytes));
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_EQ(table->id, 0x0E00000Eu);
  // Seven distinct spell ids were added, so there must be exactly seven entries.
  ASSERT_EQ(table->spells.size(), 7u);

  const SpellBase& s = table->spells.at(10);
  EXPECT_EQ(s.name, "Flame Bolt");
  EXPECT_EQ(s.description, "Shoots a bolt");
  EXPECT_EQ(s.school, 1u);
  EXPECT_EQ(s.icon_id, 0x06001234u);
  EXPECT_EQ(s.category, 33u);
  EXPECT_EQ(s.bitfield, 0x80000001u);
  EXPECT_EQ(s.base_mana, 15u);
  EXPECT_EQ(s.base_range_constant, 0.1f);
  EXPECT_EQ(s.base_range_mod, -2.5f);
  EXPECT_EQ(s.power, 300u);
  EXPECT_EQ(s.spell_economy_mod, 7u);
  EXPECT_EQ(s.formula_version, 2u);
  EXPECT_EQ(s.component_loss, 9u);
  EXPECT_EQ(s.meta_spell_type, 12u);
  EXPECT_EQ(s.meta_spell_id, 4242u);
  // get_if returns null unless extras holds Enchantment, which type 12 should have chosen.
  const auto* enchantment = std::get_if<SpellExtras::Enchantment>(&s.extras.value);
  ASSERT_NE(enchantment, nullptr);
  EXPECT_EQ(enchantment->duration, 0x1122334455667788u);
  EXPECT_EQ(enchantment->degrade_modifier, 3u);
  EXPECT_EQ(enchantment->degrade_limit, 4u);
  EXPECT_EQ(s.raw_components, (std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF}));
  EXPECT_EQ(s.caster_effect, 11u);
  EXPECT_EQ(s.target_effect, 12u);
  EXPECT_EQ(s.fizzle_effect, 13u);
  EXPECT_EQ(s.recovery_interval, 0xAABBCCDDEEFF0011u);
  EXPECT_EQ(s.recovery_amount, 14u);
  EXPECT_EQ(s.display_order, 15u);
  EXPECT_EQ(s.non_component_target_type, 16u);
  EXPECT_EQ(s.mana_mod, 17u);

  const auto* summon = std::get_if<SpellExtras::PortalSummon>(&table->spells.at(20).extras.value);
  ASSERT_NE(summon, nullptr);
  EXPECT_EQ(summon->portal_lifetime, 0x0102030405060708u);
  // Spells 30, 31, 32 and 34 have types 2, 0, 5 and 0, none of which is 1, 12 or 7, so their
  // extras must hold None.
  for (std::uint32_t id : {30, 31, 32, 34}) {
    EXPECT_TRUE(std::holds_alternative<SpellExtras::None>(table->spells.at(id).extras.value));
  }
  // Spell 33 has type 1, the other value besides 12 that selects Enchantment.
  EXPECT_TRUE(
      std::holds_alternative<SpellExtras::Enchantment>(table->spells.at(33).extras.value));
  // id - 30 is the name length: id 32 takes "ab" and expects "desc of ab". A pad byte read or
  // skipped wrongly after any name length would shift every later field of that spell.
  for (std::uint32_t id = 30; id <= 34; ++id) {
    const std::string name = std::string("abcd").substr(0, id - 30);
    EXPECT_EQ(table->spells.at(id).name, name);
    EXPECT_EQ(table->spells.at(id).description, "desc of " + name);
  }

  // Set 6 has no tiers and tier 1 of set 5 has no spells, yet both are still stored.
  ASSERT_EQ(table->spell_sets.size(), 2u);
  const auto& tiers = table->spell_sets.at(5).tiers;
  ASSERT_EQ(tiers.size(), 2u);
  EXPECT_EQ(tiers.at(0).spells, (std::vector<std::uint32_t>{10, 20}));
  EXPECT_TRUE(tiers.at(1).spells.empty());
  EXPECT_TRUE(table->spell_sets.at(6).tiers.empty());
}

// Lays out one spell and one spell set by hand, so the byte layout itself is checked and not only
// agreement with the builder. Each count is a u16 followed by an ignored u16. Pad bytes after the
// name and the description bring the next field to a multiple of four.
TEST(SpellTable, DecodesAHandLaidOutFile) {
  std::string f;
  append_u32(f, 100);  // id
  append_u16(f, 1);    // spells: count
  append_u16(f, 0xBEEF);  // spells: ignored word
  append_u32(f, 7);    // spell id
  append_u16(f, 5);    // name: length, at 12
  f += "\x84\x56\xC6\xC6\xF6";  // name: "Hello" scrambled, ends at 19
  f += '\xAA';         // _align1: one byte to 20, never read
  append_u16(f, 0);    // description: empty, ends at 22
  f += "\xAA\xAA";     // _align2: two bytes to 24
  append_u32(f, 4);    // school
  append_u32(f, 0x06000001);  // icon_id
  append_u32(f, 9);    // category
  append_u32(f, 0x10);  // bitfield
  append_u32(f, 50);   // base_mana
  append_f32(f, 2.0f);  // base_range_constant
  append_f32(f, 0.5f);  // base_range_mod
  append_u32(f, 150);  // power
  append_u32(f, 0);    // spell_economy_mod
  append_u32(f, 1);    // formula_version
  append_u32(f, 0);    // component_loss
  append_u32(f, 7);    // meta_spell_type: PortalSummon
  append_u32(f, 0);    // meta_spell_id
  append_u64(f, 99);   // extras: portal_lifetime
  // Components 1 to 8 are written in order and checked as one array below.
  for (std::uint32_t c = 1; c <= 8; ++c) append_u32(f, c);  // raw_components
  for (int i = 0; i < 3; ++i) append_u32(f, 0);  // caster, target, fizzle effects
  append_u64(f, 0);    // recovery_interval
  for (int i = 0; i < 3; ++i) append_u32(f, 0);  // recovery_amount .. non_component_target_type
  append_u32(f, 3);    // mana_mod
  append_u16(f, 1);    // spell_sets: count
  append_u16(f, 0);    // spell_sets: ignored word
  append_u32(f, 77);   // set id
  append_u16(f, 2);    // tiers: count
  append_u16(f, 0);    // tiers: ignored word
  append_u32(f, 0);    // tier key
  append_u32(f, 0);    // spell_count 0: the next tier follows at once
  append_u32(f, 1);    // tier key
  append_u32(f, 1);    // spell_count
  append_u32(f, 7);    // spells
  f += "trailing bytes are ignored";

  auto table = SpellTable::unpack(as_bytes(f));
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_EQ(table->id, 100u);
  const SpellBase& s = table->spells.at(7);
  EXPECT_EQ(s.name, "Hello");
  // The empty description is still followed by its two pad bytes; if they were not skipped, school
  // would not read as 4.
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.school, 4u);
  EXPECT_EQ(s.category, 9u);
  EXPECT_EQ(s.base_range_constant, 2.0f);
  EXPECT_EQ(s.power, 150u);
  // std::get throws if extras holds another alternative, which fails the test.
  EXPECT_EQ(std::get<SpellExtras::PortalSummon>(s.extras.value).portal_lifetime, 99u);
  EXPECT_EQ(s.raw_components, (std::array<std::uint32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(s.mana_mod, 3u);
  const auto& tiers = table->spell_sets.at(77).tiers;
  // A count of 0 reads no spell ids, so the key of tier 1 comes straight after it.
  EXPECT_TRUE(tiers.at(0).spells.empty());
  EXPECT_EQ(tiers.at(1).spells, std::vector<std::uint32_t>{7});
}

// Keys that repeat in the file replace earlier entries rather than adding new ones.
TEST(SpellTable, LaterEntriesReplaceEarlierOnesWithTheSameKey) {
  const auto bytes = SpellTableBuilder()
                         .add_spell(5, spell("first", 0))
                         .add_spell(6, spell("other", 0))
                         .add_spell(5, spell("second", 1))
                         .add_spell_set(1, {{2, {1}}, {2, {3, 4}}})
                         .add_spell_set(1, {{9, {9}}})
                         .image();
  auto table = SpellTable::unpack(as_bytes(bytes));
  ASSERT_TRUE(table) << table.error().text();
  // Spell id 5 was added twice, so only ids 5 and 6 remain, and 5 holds the later name "second".
  EXPECT_EQ(table->spells.size(), 2u);
  EXPECT_EQ(table->spells.at(5).name, "second");
  ASSERT_EQ(table->spell_sets.size(), 1u);
  // The second set with key 1 replaces the first one whole rather than merging with it, so only
  // tier 9 is left.
  const auto& tiers = table->spell_sets.at(1).tiers;
  ASSERT_EQ(tiers.size(), 1u);
  EXPECT_EQ(tiers.at(9).spells, std::vector<std::uint32_t>{9});
  // Inside one set, tier key 2 appears twice, and the later list {3, 4} replaces {1}.
  auto set = SpellTableBuilder().add_spell_set(1, {{2, {1}}, {2, {3, 4}}}).image();
  EXPECT_EQ(SpellTable::unpack(as_bytes(set))->spell_sets.at(1).tiers.at(2).spells,
            (std::vector<std::uint32_t>{3, 4}));
}

TEST(SpellTable, ReadsScrambledStrings) {
  const struct {
    std::string stored;  // length and scrambled bytes
    std::string text;
  } cases[] = {
      {std::string("\x05\x00\x84\x56\xC6\xC6\xF6", 7), "Hello"},
      {std::string("\x00\x00", 2), ""},
      // A lone 0x80 is windows-1252's euro sign; 0x81 keeps its C1 control.
      {std::string("\x02\x00\x08\x18", 4), "\u20AC\u0081"},
      // Byte-order marks: UTF-8 "é", UTF-16LE "Aé", UTF-16BE "€" and an odd last byte.
      {std::string("\x05\x00", 2) + testing::scramble("\xEF\xBB\xBF\xC3\xA9"), "\u00E9"},
      {std::string("\x06\x00", 2) + testing::scramble(std::string("\xFF\xFE\x41\x00\xE9\x00", 6)), "A\u00E9"},
      {std::string("\x05\x00", 2) + testing::scramble(std::string("\xFE\xFF\x20\xAC\x41", 5)), "\u20AC\uFFFD"},
  };
  for (const auto& c : cases) {
    // The "tail" gives the reader bytes past the string, so a reader that consumed padding or a
    // terminator would end past c.stored.size().
    const std::string data = c.stored + "tail";
    ByteReader r(as_bytes(data));
    auto text = read_obfuscated_string(r);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
    // No terminator or padding is consumed.
    EXPECT_EQ(r.position(), c.stored.size()) << c.text;
  }
  // The first input stops inside the length; the second claims 5 bytes but holds only 2.
  for (std::string_view cut : {std::string_view("\x05", 1), std::string_view("\x05\x00\x84\x56", 4)}) {
    ByteReader r(as_bytes(cut));
    auto text = read_obfuscated_string(r);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().io_error().is_end_of_data());
    // No record field wraps this call, so the end-of-data error carries no context messages.
    EXPECT_TRUE(text.error().contexts().empty());
  }
}

// Every prefix of a valid table fails at the first field it cuts, with that
// field's whole chain of contexts.
TEST(SpellTable, EveryTruncationNamesTheFieldItCuts) {
  // Types 1, 7 and 3 put Enchantment, PortalSummon and None extras into one image, and names of 7,
  // 7 and 0 bytes vary the padding, so cuts land inside each of them.
  SpellFields portal = spell("Portal!", 7);
  const auto built = SpellTableBuilder()
                         .add_spell(1, spell("Enchant", 1))
                         .add_spell(2, portal)
                         .add_spell(3, spell("", 3))
                         .add_spell_set(4, {{0, {}}, {1, {1, 2}}})
                         .build();
  // The whole image decodes, so each failure below can only come from the cut.
  ASSERT_TRUE(SpellTable::unpack(as_bytes(built.image)));
  std::size_t field = 0;
  // Tries every prefix length, from 0 up to one byte short of the image.
  for (std::size_t cut = 0; cut < built.image.size(); ++cut) {
    while (built.fields[field].end <= cut) ++field;
    // field only moves forward as cut grows. It stops at the first field whose end lies past cut,
    // which also skips fields of zero width; for cut 0 that is the first listed field.
    const auto& expected = built.fields[field];
    auto result = SpellTable::unpack(as_bytes(std::string_view(built.image).substr(0, cut)));
    ASSERT_FALSE(result) << "cut at " << cut;
    const ReadError& error = result.error();
    EXPECT_EQ(context_messages(error), expected.contexts) << "cut at " << cut;
    // A cut inside extras makes every variant fail, so the error is NoVariant rather than Io;
    // every other cut is a plain end-of-data Io error.
    const bool in_extras = expected.contexts[0] == "While parsing field 'extras' in SpellBase";
    EXPECT_EQ(error.kind(), in_extras ? ReadError::Kind::NoVariant : ReadError::Kind::Io)
        << "cut at " << cut;
    if (!in_extras) {
      EXPECT_TRUE(error.io_error().is_end_of_data());
    }
  }
}

// Cuts each extras payload short and checks that the NoVariant error records all three variants in
// the order they were tried, each with its own failure.
TEST(SpellTable, ExtrasListEveryVariantWhenThePayloadIsCut) {
  constexpr const char* kNotEnchantment =
      "assertion failed: `meta_spell_type == 1 || meta_spell_type == 12` at 0x";
  constexpr const char* kNotPortal = "assertion failed: `meta_spell_type == 7` at 0x";
  constexpr const char* kNotNone =
      "assertion failed: `meta_spell_type != 1 && meta_spell_type != 12 && meta_spell_type != "
      "7` at 0x";
  // duration fills the first eight payload bytes, so keeping 9 lands inside degrade_modifier and
  // keeping 15 lands inside degrade_limit; portal_lifetime is eight bytes, so keeping 7 leaves it
  // one byte short.
  const struct {
    std::uint32_t type;
    std::size_t keep;  // payload bytes present
    const char* failing_field;
  } cases[] = {
      {12, 0, "While parsing field 'duration' in SpellExtras::Enchantment"},
      {1, 9, "While parsing field 'degrade_modifier' in SpellExtras::Enchantment"},
      {12, 15, "While parsing field 'degrade_limit' in SpellExtras::Enchantment"},
      {7, 7, "While parsing field 'portal_lifetime' in SpellExtras::PortalSummon"},
  };
  for (const auto& c : cases) {
    const auto built = SpellTableBuilder().add_spell(1, spell("x", c.type)).build();
    std::size_t start = 0;
    // Finds where the extras field begins; with one spell there is only one such field.
    for (const auto& f : built.fields) {
      if (f.contexts[0] == "While parsing field 'extras' in SpellBase") start = f.offset;
    }
    // Extras comes after the table id and the spell's earlier fields, so an offset of 0 means it
    // was not found.
    ASSERT_NE(start, 0u);
    auto result =
        SpellTable::unpack(as_bytes(std::string_view(built.image).substr(0, start + c.keep)));
    ASSERT_FALSE(result);
    const ReadError& error = result.error();
    ASSERT_EQ(error.kind(), ReadError::Kind::NoVariant);
    ASSERT_EQ(error.variants().size(), 3u);
    // The messages give offsets in lowercase hex without leading zeros, after the "0x" already in
    // each constant.
    const std::string at = fmt::format("{:x}", start);
    EXPECT_EQ(error.variants()[0].name, "Enchantment");
    EXPECT_EQ(error.variants()[1].name, "PortalSummon");
    EXPECT_EQ(error.variants()[2].name, "None");
    // The variant whose guard accepts the type is the one that runs out of bytes: PortalSummon
    // (index 1) for type 7, Enchantment (index 0) for 1 and 12. Its error carries only the context
    // of the field that was cut.
    const ReadError& cut = error.variants()[c.type == 7 ? 1 : 0].error;
    EXPECT_TRUE(cut.io_error().is_end_of_data());
    EXPECT_EQ(context_messages(cut), std::vector<std::string>{c.failing_field});
    // The other non-None variant fails its guard instead, and reports the offset where extras
    // begins.
    EXPECT_EQ(error.variants()[c.type == 7 ? 0 : 1].error.text(),
              (c.type == 7 ? kNotEnchantment : kNotPortal) + at);
    // The guard of None rejects 1, 12 and 7, so it fails in every case here.
    EXPECT_EQ(error.variants()[2].error.text(), kNotNone + at);
    // The plain form heads the variant list with the position where they were tried.
    EXPECT_EQ(error.entry_text().find(" 0: \x1b[1m\x1b[1mError: no variants matched at 0x" + at +
                                      "...\x1b[22m\n"),
              0u);
  }
}

// Bytes of a table whose one spell set holds one tier with the given count.
std::string one_tier(std::int32_t spell_count, std::size_t spells_present) {
  // Offsets: id at 0, spells at 4, spell_sets at 8, set id at 12, tiers at 16, tier key at 20,
  // spell_count at 24, and spell ids from 28 (0x1c).
  std::string f;
  append_u32(f, 1);  // id
  append_u32(f, 0);  // spells: empty
  append_u32(f, 1);  // spell_sets: count 1, ignored word 0
  append_u32(f, 2);  // set id
  append_u32(f, 1);  // tiers: count 1
  append_u32(f, 3);  // tier key
  // The signed count is stored as its u32 bit pattern, so -1 becomes 0xFFFFFFFF; the expected
  // message shows that the reader reports it as -1.
  append_u32(f, static_cast<std::uint32_t>(spell_count));
  // Spell ids 10, 11 and onward fill as many slots as spells_present.
  for (std::size_t i = 0; i < spells_present; ++i) append_u32(f, 10 + i);
  return f;
}

TEST(SpellTable, DamagedCountsFailWithoutReservingForThem) {
  // Claims 0xFFFF spells but holds only the first spell id, 5, so reading that spell's name fails.
  std::string many_spells;
  append_u32(many_spells, 1);
  append_u16(many_spells, 0xFFFF);
  append_u16(many_spells, 0);
  append_u32(many_spells, 5);

  // For -1 and the minimum int32 value, the count is rejected at 0x1c, just past the count, before
  // any spell id is read and outside the 'spells' context. The maximum int32 value passes that
  // check and fails inside 'spells' once the two ids present run out.
  const struct {
    std::string bytes;
    ReadError::Kind kind;
    std::string text;  // the underlying error without its contexts
    std::vector<std::string> contexts;
  } cases[] = {
      {one_tier(-1, 3), ReadError::Kind::Assertion, "count -1 out of range of usize at 0x1c",
       {"While parsing field 'tiers' in SpellSet",
        "While parsing field 'spell_sets' in SpellTable"}},
      {one_tier(std::numeric_limits<std::int32_t>::min(), 0), ReadError::Kind::Assertion,
       "count -2147483648 out of range of usize at 0x1c",
       {"While parsing field 'tiers' in SpellSet",
        "While parsing field 'spell_sets' in SpellTable"}},
      {one_tier(std::numeric_limits<std::int32_t>::max(), 2), ReadError::Kind::Io,
       "failed to fill whole buffer",
       {"While parsing field 'spells' in SpellSetTiers", "While parsing field 'tiers' in SpellSet",
        "While parsing field 'spell_sets' in SpellTable"}},
      {many_spells, ReadError::Kind::Io, "failed to fill whole buffer",
       {"While parsing field 'name' in SpellBase", "While parsing field 'spells' in SpellTable"}},
  };
  for (const auto& c : cases) {
    auto result = SpellTable::unpack(as_bytes(c.bytes));
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(context_messages(result.error()), c.contexts);
    const std::string text = result.error().text();
    // The text wraps the message in ANSI bold codes, so the search includes the closing code to
    // match the whole underlying message.
    EXPECT_NE(text.find("Error: " + c.text + "\x1b[22m\n"), std::string::npos) << text;
  }
  // A sound count with all of its spells present decodes, which shows that the layout of one_tier
  // is valid in itself.
  EXPECT_EQ(SpellTable::unpack(as_bytes(one_tier(2, 2)))->spell_sets.at(2).tiers.at(3).spells,
            (std::vector<std::uint32_t>{10, 11}));
}

}  // namespace
}  // namespace vandrel::dat
