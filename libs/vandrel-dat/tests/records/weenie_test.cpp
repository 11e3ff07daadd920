/*
 * Checks Weenie::unpack, WeenieTable::unpack and read_pstring_char against records built with
 * WeenieBuilder and WeenieTableBuilder or written out byte by byte. A record is a wcid, a
 * weenie_type and an unused word, then seven sections, each a u16 count followed by its key/value
 * pairs; a table is an id, a u16 count, an ignored u16, then key/record pairs. Pairs are applied
 * in file order, so later keys win and some values remove entries. Every read failure is expected
 * to be a bare end-of-data error with no contexts.
 */
#include "vandrel/dat/records/weenie.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"

namespace vandrel::dat {
namespace {

using testing::append_u16;
using testing::append_u32;
using testing::WeenieBuilder;
using testing::WeenieTableBuilder;

// Every failure of these readers is the bare end-of-data error.
template <class T>
void expect_end_of_data(const DatResult<T>& result, const std::string& what) {
  // Checks the whole shape of the failure: kind BinRead, the fixed message, an attached ReadError,
  // and no context messages.
  ASSERT_FALSE(result.has_value()) << what;
  EXPECT_EQ(result.error().kind(), DatErrorKind::BinRead) << what;
  EXPECT_EQ(result.error().message(), "Binary read error: failed to fill whole buffer") << what;
  ASSERT_NE(result.error().read_error(), nullptr) << what;
  EXPECT_TRUE(result.error().read_error()->contexts().empty()) << what;
}

template <class Key>
Key key(std::uint32_t number) {
  // Turns a raw number into a property key; callers pass only numbers that from_repr accepts.
  return *Key::from_repr(number);
}

// One pair in every section, labelled field by field.
std::string labelled_record() {
  std::string r;
  append_u32(r, 0x00001234);  // wcid
  append_u32(r, 7);           // weenie_type
  append_u32(r, 0xFFFFFFFF);  // unused
  append_u16(r, 2);           // ints: count
  append_u32(r, 5), append_u32(r, 0xFFFFFFFE);  //   key 5 = -2
  append_u32(r, 391), append_u32(r, 1);         //   key 391 is not recognised
  append_u16(r, 1);                             // int64s: count
  // 0x100000000 needs the upper 32 bits, so a value cut to 32 bits would read back as 0.
  append_u32(r, 2), testing::append_u64(r, 0x100000000ull);
  append_u16(r, 2);                           // bools: count
  append_u32(r, 0), r += '\x02';              //   any non-zero byte is true
  append_u32(r, 1), r += '\x00';
  append_u16(r, 1);  // floats: count
  append_u32(r, 0), testing::append_f64(r, 2.5);
  append_u16(r, 1);  // strings: count
  append_u32(r, 1);  //   key 1 at offset 0x3C
  r += std::string("\x05\x00" "Sword" "\x00", 8);  // length 5, bytes, pad to 0x48
  append_u16(r, 2);                            // data ids: count
  append_u32(r, 8), append_u32(r, 0x06001234);
  append_u32(r, 9), append_u32(r, 0);  //   zero: not stored
  append_u16(r, 1);                    // instance ids: count
  append_u32(r, 3), append_u32(r, 0x7000000A);
  return r;
}

TEST(Weenie, DecodesEverySectionOfALabelledRecord) {
  // Text after the record must be left unread.
  const std::string bytes = labelled_record() + "trailing bytes are ignored";
  auto weenie = Weenie::unpack(as_bytes(bytes));
  ASSERT_TRUE(weenie) << weenie.error().message();
  EXPECT_EQ(weenie->wcid, 0x1234u);
  EXPECT_EQ(weenie->weenie_type, 7u);
  const auto& p = weenie->properties;
  // 0xFFFFFFFE reads back as the signed -2, and the unrecognised key 391 leaves no entry, so key 5
  // is the only int.
  EXPECT_EQ(p.ints, (decltype(p.ints){{key<common::PropertyInt>(5), -2}}));
  EXPECT_EQ(p.int64s, (decltype(p.int64s){{key<common::PropertyInt64>(2), 0x100000000ll}}));
  EXPECT_EQ(p.bools, (decltype(p.bools){{key<common::PropertyBool>(0), true},
                                        {key<common::PropertyBool>(1), false}}));
  EXPECT_EQ(p.floats, (decltype(p.floats){{key<common::PropertyFloat>(0), 2.5}}));
  // Key 8 decodes as common::kIconDataId, and the zero-valued key 9 leaves no entry, so exactly
  // one data id remains.
  EXPECT_EQ(p.data_ids, (decltype(p.data_ids){{common::kIconDataId, 0x06001234u}}));
  EXPECT_EQ(p.instance_ids,
            (decltype(p.instance_ids){{key<common::PropertyInstanceId>(3), 0x7000000Au}}));
  // Both accessors read the decoded properties: name() the string under key 1, icon_id() the icon
  // data id.
  EXPECT_EQ(weenie->name(), "Sword");
  EXPECT_EQ(weenie->icon_id(), 0x06001234u);
}

TEST(Weenie, EveryTruncationFails) {
  const std::string record = labelled_record();
  // Wraps the same record in a one-entry table: table id, u16 count 1, ignored u16, key 0x1234.
  std::string table;
  append_u32(table, 0x0E000001);
  append_u16(table, 1);
  append_u16(table, 0);
  append_u32(table, 0x1234);
  table += record;
  // Every prefix must fail with the bare end-of-data error, including the empty one; n stops one
  // byte short of the full record.
  for (std::size_t n = 0; n < record.size(); ++n)
    expect_end_of_data(Weenie::unpack(as_bytes(record).first(n)), "record of " + std::to_string(n));
  for (std::size_t n = 0; n < table.size(); ++n)
    expect_end_of_data(WeenieTable::unpack(as_bytes(table).first(n)),
                       "table of " + std::to_string(n));
  // The complete table decodes, so the failures above come only from the cuts.
  EXPECT_TRUE(WeenieTable::unpack(as_bytes(table)));
}

TEST(Weenie, EmptyRecordEndsAfterItsLastCount) {
  const std::string record = WeenieBuilder(1, 2).build();
  // 26 bytes: 12 for wcid, weenie_type and the unused word, plus seven 2-byte zero counts.
  ASSERT_EQ(record.size(), 26u);
  auto weenie = Weenie::unpack(as_bytes(record));
  ASSERT_TRUE(weenie);
  // With no pairs the properties equal the default, and both accessors give nullopt.
  EXPECT_EQ(weenie->properties, common::WorldObjectProperties{});
  EXPECT_EQ(weenie->name(), std::nullopt);
  EXPECT_EQ(weenie->icon_id(), std::nullopt);
  // Dropping the last byte cuts into the final section count.
  expect_end_of_data(Weenie::unpack(as_bytes(record).first(25)), "one byte short");
}

// Each builder call appends one pair, and unpack applies the pairs in the order written.
TEST(Weenie, PairsApplyInFileOrder) {
  const std::string record = WeenieBuilder(1, 2)
                                 .name("First")
                                 .name("Second")
                                 .add_string(3, "gone")
                                 .add_string(3, "")
                                 .icon(0x06000001)
                                 .icon(0)
                                 .add_int(9015, 1)
                                 .add_int(9015, 2)
                                 .build();
  auto weenie = Weenie::unpack(as_bytes(record));
  ASSERT_TRUE(weenie);
  EXPECT_EQ(weenie->name(), "Second");
  // "gone" under key 3 is followed by an empty string, which leaves no entry, so the one string
  // left is the name.
  EXPECT_EQ(weenie->properties.strings.size(), 1u);
  // icon(0) after a real icon clears it, just as a zero data id is not stored.
  EXPECT_EQ(weenie->icon_id(), std::nullopt);
  // The later value for key 9015 wins.
  EXPECT_EQ(weenie->properties.ints.at(key<common::PropertyInt>(9015)), 2);
}

TEST(ReadPstringChar, DecodesAndAlignsFromTheBufferStart) {
  const struct {
    std::string bytes;
    std::size_t start;
    std::string text;
    std::size_t end;
  } cases[] = {
      {std::string("\x04\x00" "AB\x00\x00", 6), 0, "AB", 8},
      {std::string("\x03\x00\x00\x00\x00", 5), 0, "", 8},
      {std::string("\x02\x00\x93\x94", 4), 0, "\u201C\u201D", 4},
      {std::string("\xFF\xFF\x03\x00\x00\x00" "ABC", 9), 0, "ABC", 12},
      {std::string("\x00\x00", 2), 0, "", 4},  // the padding need not exist
      {std::string("..\x01\x00" "A", 5), 2, "A", 8},
      {std::string(".\x01\x00" "A", 4), 1, "A", 4},
      {std::string("\x06\x00\xEF\xBB\xBF\xC3\xA9\x00", 8), 0, "\u00E9", 8},
      {std::string("\x03\x00\xEF\xBB\xBF", 5), 0, "", 8},
      // UTF-16 text keeps the zero high byte of its last letter; only whole
      // zero code units are trailing NULs.
      {std::string("\x06\x00\xFF\xFE" "A\x00" "B\x00", 8), 0, "AB", 8},
      {std::string("\x0A\x00\xFF\xFE" "A\x00" "B\x00\x00\x00\x00\x00", 12), 0, "AB", 12},
      {std::string("\x06\x00\xFE\xFF\x00" "A\x00" "B", 8), 0, "AB", 8},
      {std::string("\x08\x00\xFE\xFF\x00" "A\x00" "B\x00\x00", 10), 0, "AB", 12},
      {std::string("\x06\x00\xFF\xFE\xE9\x00\x00\x00", 8), 0, "\u00E9", 8},
  };
  // The reader starts at c.start, yet padding is counted from the buffer start. At start 2, two
  // length bytes and one letter end at 5 and pad to 8; at start 1 the same string ends at 4 and
  // needs no padding. A length of 0xFFFF is followed by a 32-bit length, so "ABC" after it ends at
  // 9 and pads to 12.
  for (const auto& c : cases) {
    ByteReader reader(as_bytes(c.bytes), c.start);
    auto text = read_pstring_char(reader);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
    // The position can exceed the buffer size, because padding is skipped rather than read.
    EXPECT_EQ(reader.position(), c.end) << c.text;
  }
}

TEST(ReadPstringChar, FailsWhenTheBytesAreMissing) {
  const std::string cases[] = {
      "",
      "\x05",
      std::string("\x05\x00" "ABCD", 6),
      std::string("\xFF\xFF\x03\x00", 4),
      std::string("\xFF\xFF\xFF\xFF\xFF\xFF" "ABCD", 10),  // 4 GiB
  };
  // Each input ends before its string does: inside the u16 length, inside the text, inside the
  // 32-bit length after 0xFFFF, or far short of a 0xFFFFFFFF length.
  for (const auto& bytes : cases) {
    ByteReader reader(as_bytes(bytes));
    expect_end_of_data(read_pstring_char(reader), "length " + std::to_string(bytes.size()));
  }
}

TEST(WeenieTable, DecodesRecordsByKey) {
  const std::string bytes = WeenieTableBuilder(0x0E000007)
                                .add(100, WeenieBuilder(100, 1).name("Old"))
                                .add(200, WeenieBuilder(0xABCD, 2).name("Other body"))
                                .add(100, WeenieBuilder(100, 3).name("New").icon(0x06000009))
                                .build();
  // The "tail" after the table is left unread.
  auto table = WeenieTable::unpack(as_bytes(bytes + "tail"));
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->table_id, 0x0E000007u);
  ASSERT_EQ(table->weenies.size(), 2u);
  // Key 100 appears twice, and the later record, with weenie_type 3, replaces the first.
  EXPECT_EQ(table->weenies.at(100).weenie_type, 3u);
  EXPECT_EQ(table->weenies.at(100).name(), "New");
  EXPECT_EQ(table->weenies.at(100).icon_id(), 0x06000009u);
  // Entries are keyed by the table key, so key 200 holds a record whose own wcid is 0xABCD.
  EXPECT_EQ(table->weenies.at(200).wcid, 0xABCDu);
}

TEST(WeenieTable, EmptyAndOverclaimedTables) {
  std::string empty;
  append_u32(empty, 0x0E000001);
  // One u32 zero writes both the u16 count and the ignored u16.
  append_u32(empty, 0);
  auto table = WeenieTable::unpack(as_bytes(empty));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->table_id, 0x0E000001u);
  EXPECT_TRUE(table->weenies.empty());

  // 65535 records claimed, one present.
  std::string overclaimed = WeenieTableBuilder(0x0E000002).add(1, WeenieBuilder(1, 1)).build();
  // Offset 4 is the u16 count right after the 4-byte table id; raising it to 0xFFFF makes the
  // reader run out of bytes after the one record.
  testing::put_u16(overclaimed, 4, 0xFFFF);
  expect_end_of_data(WeenieTable::unpack(as_bytes(overclaimed)), "overclaimed");
}

}  // namespace
}  // namespace vandrel::dat
