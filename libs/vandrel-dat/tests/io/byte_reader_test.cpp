/*
 * Tests ByteReader's bounded reads over a byte span. Array and fixed-size reads fail without
 * moving the position, while alignment and skipping may run past the end. Reservation sizes are
 * capped by the remaining bytes, and the little-endian put_, decode_ and encode_ helpers are
 * checked against the reader.
 */
#include "vandrel/dat/io/byte_reader.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "vandrel/dat/io/coding.hpp"

namespace vandrel::dat {
namespace {

// Builds a byte vector from small integers, narrowing each value to one byte.
std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(ByteReader, ReadsArraysOnlyWhenTheBytesHoldThem) {
  // Nine bytes hold two whole u32 values (1 and 2) plus one spare byte, so a count of 2 fits while
  // a count of 3 needs 12 bytes and fails.
  const auto data = bytes_of({1, 0, 0, 0, 2, 0, 0, 0, 3});
  const struct {
    std::uint64_t count;
    bool ok;
  } cases[] = {{0, true},
               {2, true},
               {3, false},
               {std::numeric_limits<std::uint64_t>::max() / 4 + 1, false},  // count x 4 overflows
               {std::numeric_limits<std::uint64_t>::max(), false}};
  for (const auto& c : cases) {
    ByteReader r(data);
    auto items = r.read_array<std::uint32_t>(c.count, "spells", "SpellSetTiers");
    EXPECT_EQ(items.has_value(), c.ok) << c.count;
    if (c.ok) {
      EXPECT_EQ(items->size(), c.count);
      EXPECT_EQ(r.position(), c.count * 4);
    } else {
      // A failed array read leaves the position untouched and names the field and type it was
      // parsing.
      EXPECT_EQ(r.position(), 0u);
      EXPECT_EQ(items.error().contexts()[0].message, "While parsing field 'spells' in SpellSetTiers");
    }
  }
  ByteReader r(data);
  EXPECT_EQ(*r.read_array<std::uint32_t>(2), (std::vector<std::uint32_t>{1, 2}));
  // After the two u32 values only the byte 3 remains, so a one-byte fixed read succeeds once and
  // the next one fails.
  EXPECT_EQ((*r.read_fixed<std::uint8_t, 1>()), (std::array<std::uint8_t, 1>{3}));
  EXPECT_FALSE((r.read_fixed<std::uint8_t, 1>()));
}

TEST(ByteReader, AlignsAndSkipsPastTheEndWithoutFailing) {
  const auto data = bytes_of({0, 0, 0, 0, 0, 0});
  const struct {
    std::size_t from, boundary, to;
  } cases[] = {{0, 4, 0}, {1, 4, 4}, {3, 4, 4}, {4, 4, 4}, {5, 4, 8}, {5, 2, 6}, {7, 1, 7}};
  for (const auto& c : cases) {
    ByteReader r(data, c.from);
    ASSERT_TRUE(r.align(c.boundary));
    EXPECT_EQ(r.position(), c.to) << c.from << " to " << c.boundary;
  }
  // Rounding max-1 up to a multiple of 4 would overflow size_t, so align fails here and attaches
  // the field context.
  ByteReader far(data, std::numeric_limits<std::size_t>::max() - 1);
  auto overflow = far.align(4, "_align1", "SpellBase");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().contexts()[0].message, "While parsing field '_align1' in SpellBase");

  ByteReader r(data, 5);
  r.skip(2);
  EXPECT_EQ(r.position(), 7u);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_FALSE(r.read_u8());
  // Skipping saturates: 7 plus max would wrap, so the position stops at max.
  r.skip(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(r.position(), std::numeric_limits<std::size_t>::max());
}

TEST(ByteReader, ReservesNoMoreThanTheRemainingBytesCanHold) {
  const std::vector<std::byte> data(100);
  const struct {
    std::size_t position;
    std::uint64_t count;
    std::size_t item, reserved;
  } cases[] = {{0, 10, 8, 10},  {0, 13, 8, 12},  {96, 5, 8, 0},  {100, 1, 1, 0},
               {0, 0xFFFFFFFF, 32, 3}, {0, 7, 0, 7}, {200, 1, 1, 0}};
  for (const auto& c : cases) {
    // The reservation is the count capped by the remaining bytes divided by the item size. At
    // position 0, 100/8 caps 13 at 12; at 96 the 4 bytes left hold no 8-byte item; a zero item
    // size reserves the full count; a position past the end leaves nothing.
    EXPECT_EQ(ByteReader(data, c.position).reservation(c.count, c.item), c.reserved)
        << c.position << " " << c.count << " " << c.item;
  }
}

TEST(Coding, EncodersMatchTheDecodersAndTheReader) {
  std::vector<std::byte> out;
  dat::put_u8(out, 0x01);
  dat::put_u16(out, 0x0302);
  dat::put_u32(out, 0x07060504);
  dat::put_u64(out, 0x0F0E0D0C0B0A0908);
  // put_ helpers append little-endian, lowest byte first, so 0x0302 becomes 2 then 3.
  EXPECT_EQ(out, bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(decode_u16(out.data() + 1), 0x0302u);
  EXPECT_EQ(decode_u32(out.data() + 3), 0x07060504u);
  EXPECT_EQ(decode_u64(out.data() + 7), 0x0F0E0D0C0B0A0908u);

  std::string text(6, '\0');
  encode_u16(text.data(), 0xBEEF);
  encode_u32(text.data() + 2, 0xDEADBEEF);
  ByteReader r(as_bytes(text));
  EXPECT_EQ(*r.read_u16(), 0xBEEFu);
  EXPECT_EQ(*r.read_u32(), 0xDEADBEEFu);
}

}  // namespace
}  // namespace vandrel::dat
