/*
 * Tests LandblockInfo::unpack against the testing encoder. Cases cover a full round trip, the
 * smallest record, pack_mask bit 0 choosing whether a restriction table follows, and two-byte
 * padding after odd stab lists. Truncated, huge-count and byte-flipped inputs are also decoded. In
 * each failure the context chain runs from the innermost field out to the LandblockInfo field that
 * contains it.
 */
#include "vandrel/dat/records/landblock_info.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/read_errors.hpp"

namespace vandrel::dat {
namespace {

using testing::append_u16;
using testing::append_u32;

using testing::context_messages;

// Builds the context message the decoder attaches for a field of a record.
std::string in(const char* field, const char* record) {
  return std::string("While parsing field '") + field + "' in " + record;
}

// Two objects, one building with an odd and an even portal, a restriction
// table. Layout: objects at 12 and 44, num_buildings 76, pack_mask 78,
// building 80 (frame 84..112, num_leaves 112, num_portals 116), portals at
// 120 (stab 128, gap 130) and 132 (stabs 140, 142), table at 144, end 164.
LandblockInfo sample_info() {
  LandblockInfo info;
  info.id = 0xA9B4FFFE;
  info.num_cells = 3;
  info.objects = {testing::identity_stab(0x01000001, {1.0f, 0.5f, -0.0f}),
                  {0x01000002, {{10.0f, 20.25f, 0.0f}, {0.5f, -0.5f, 0.25f, 1e-5f}}}};
  // The extra 0x8 bit must survive the round trip unchanged alongside the table flag.
  info.pack_mask = LandblockInfo::kHasRestrictionTable | 0x8;
  BuildInfo building;
  building.model_id = 0x01001234;
  building.frame = {{100.0f, 50.0f, 2.5f}, {1.0f, 0.0f, 0.0f, 0.0f}};
  building.num_leaves = 2;
  // The first portal has one stab, so two padding bytes follow it (the gap at 130). The second has
  // two stabs and needs none.
  building.portals = {{0x0003, 0x0100, 0x0001, {7}}, {0x0002, 0x0101, 0x0002, {8, 9}}};
  info.buildings = {building};
  // Two pairs take 4 bytes of count and bucket size plus 16 bytes of pairs, filling 144 to 164.
  info.restriction_tables = RestrictionTable{{{1, 10}, {2, 20}}};
  return info;
}

TEST(LandblockInfo, RoundTripsThroughTheBuilder) {
  const LandblockInfo info = sample_info();
  const std::string bytes = testing::encode_landblock_info(info);
  ASSERT_EQ(bytes.size(), 164u);
  // Trailing bytes are appended to show unpack stops at the record's end.
  auto decoded = LandblockInfo::unpack(as_bytes(bytes + "trailing"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, info);
}

// The smallest record is 16 bytes: three u32 values and two u16 values, with no object, building
// or table bytes.
TEST(LandblockInfo, SmallestRecordHasEmptyListsAndNoTable) {
  std::string bytes;
  append_u32(bytes, 0x0001FFFE);  // id
  append_u32(bytes, 0);           // num_cells
  append_u32(bytes, 0);           // num_objects
  append_u16(bytes, 0);           // num_buildings
  append_u16(bytes, 0);           // pack_mask
  auto info = LandblockInfo::unpack(as_bytes(bytes));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->id, 0x0001FFFEu);
  EXPECT_TRUE(info->objects.empty());
  EXPECT_TRUE(info->buildings.empty());
  EXPECT_FALSE(info->restriction_tables);
}

TEST(LandblockInfo, PackMaskBitZeroAloneSelectsTheRestrictionTable) {
  auto record = [](std::uint16_t pack_mask, std::string_view tail) {
    std::string bytes;
    append_u32(bytes, 1);
    append_u32(bytes, 0);
    append_u32(bytes, 0);
    append_u16(bytes, 0);
    append_u16(bytes, pack_mask);
    bytes += tail;
    return LandblockInfo::unpack(as_bytes(bytes));
  };
  // 0x2: nothing more is read, even when nothing follows.
  auto without = record(0x2, "");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->restriction_tables);
  // 0x1 with count 0: an empty map after four more bytes.
  std::string empty_table;
  append_u16(empty_table, 0);  // count
  append_u16(empty_table, 8);  // _bucket_size
  auto with_empty = record(0x1, empty_table);
  ASSERT_TRUE(with_empty);
  ASSERT_TRUE(with_empty->restriction_tables);
  EXPECT_TRUE(with_empty->restriction_tables->tables.empty());
  // A later pair replaces an earlier one with the same key.
  std::string repeated;
  append_u16(repeated, 2);  // count
  append_u16(repeated, 0);  // _bucket_size
  append_u32(repeated, 5);
  append_u32(repeated, 1);
  append_u32(repeated, 5);
  append_u32(repeated, 2);
  auto with_repeat = record(0x1, repeated);
  ASSERT_TRUE(with_repeat);
  // Only key 5 remains, holding the later value 2.
  EXPECT_EQ(with_repeat->restriction_tables->tables,
            (std::map<std::uint32_t, std::uint32_t>{{5, 2}}));
}

TEST(LandblockInfo, PortalsKeepFourByteAlignment) {
  for (std::size_t stabs = 0; stabs <= 4; ++stabs) {
    PortalInternal portal{1, 2, 3, std::vector<std::uint16_t>(stabs, 0x0707)};
    LandblockInfo info;
    info.buildings = {BuildInfo{7, {}, 0, {portal, portal}}};
    const std::string bytes = testing::encode_landblock_info(info);
    // A portal is 8 header bytes plus 2 per stab, padded by 2 when the count is odd; 3 stabs give
    // 8 + 6 + 2 = 16. The total is the 16-byte record header, a 40-byte building (model_id 4,
    // frame 28, num_leaves 4, num_portals 4) and two portals.
    const std::size_t portal_size = 8 + 2 * stabs + (stabs % 2) * 2;
    ASSERT_EQ(bytes.size(), 16 + 40 + 2 * portal_size) << stabs;
    auto decoded = LandblockInfo::unpack(as_bytes(bytes));
    ASSERT_TRUE(decoded) << stabs;
    EXPECT_EQ(*decoded, info) << stabs;
  }
}

TEST(LandblockInfo, OddStabListMayEndTheFile) {
  LandblockInfo info;
  // Three stabs is odd, so the encoded portal ends with two padding bytes that the resize below
  // removes.
  info.buildings = {BuildInfo{7, {}, 0, {{1, 2, 3, {4, 5, 6}}}}};
  std::string bytes = testing::encode_landblock_info(info);
  bytes.resize(bytes.size() - 2);  // the gap is skipped, not read
  auto decoded = LandblockInfo::unpack(as_bytes(bytes));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, info);
}

TEST(LandblockInfo, ShortRecordsCarryEveryLevelInnermostFirst) {
  const std::string bytes = testing::encode_landblock_info(sample_info());
  // Worked cuts: 13 is one byte into the first object at 12, so Stab.id fails. 66 falls in the
  // second object's orientation x (60–68). 90 falls in the building frame's origin y (88–92). 145,
  // 147 and 150 land in the table's count, bucket size and pairs.
  const struct {
    std::size_t length;
    std::vector<std::string> contexts;
  } cases[] = {
      {2, {in("id", "LandblockInfo")}},
      {6, {in("num_cells", "LandblockInfo")}},
      {10, {in("num_objects", "LandblockInfo")}},
      {13, {in("id", "Stab"), in("objects", "LandblockInfo")}},
      {66,
       {in("x", "Quaternion"), in("orientation", "Frame"), in("frame", "Stab"),
        in("objects", "LandblockInfo")}},
      {77, {in("num_buildings", "LandblockInfo")}},
      {79, {in("pack_mask", "LandblockInfo")}},
      {81, {in("model_id", "BuildInfo"), in("buildings", "LandblockInfo")}},
      {90,
       {in("y", "Vector3"), in("origin", "Frame"), in("frame", "BuildInfo"),
        in("buildings", "LandblockInfo")}},
      {113, {in("num_leaves", "BuildInfo"), in("buildings", "LandblockInfo")}},
      {117, {in("num_portals", "BuildInfo"), in("buildings", "LandblockInfo")}},
      {121,
       {in("flags", "PortalInternal"), in("portals", "BuildInfo"),
        in("buildings", "LandblockInfo")}},
      {123,
       {in("other_cell_id", "PortalInternal"), in("portals", "BuildInfo"),
        in("buildings", "LandblockInfo")}},
      {125,
       {in("other_portal_id", "PortalInternal"), in("portals", "BuildInfo"),
        in("buildings", "LandblockInfo")}},
      {127,
       {in("num_stabs", "PortalInternal"), in("portals", "BuildInfo"),
        in("buildings", "LandblockInfo")}},
      {129,
       {in("stab_list", "PortalInternal"), in("portals", "BuildInfo"),
        in("buildings", "LandblockInfo")}},
      // Cut inside the skipped gap: the next portal is the one that runs short.
      {131,
       {in("flags", "PortalInternal"), in("portals", "BuildInfo"),
        in("buildings", "LandblockInfo")}},
      {145, {in("count", "RestrictionTable"), in("restriction_tables", "LandblockInfo")}},
      {147, {in("_bucket_size", "RestrictionTable"), in("restriction_tables", "LandblockInfo")}},
      {150, {in("tables", "RestrictionTable"), in("restriction_tables", "LandblockInfo")}},
      {163, {in("tables", "RestrictionTable"), in("restriction_tables", "LandblockInfo")}},
  };
  for (const auto& c : cases) {
    auto info = LandblockInfo::unpack(as_bytes(std::string_view(bytes).substr(0, c.length)));
    ASSERT_FALSE(info) << c.length;
    ASSERT_EQ(info.error().kind(), DatErrorKind::BinRead);
    EXPECT_EQ(context_messages(*info.error().read_error()), c.contexts) << c.length;
  }
  // Every shorter prefix fails with the end-of-data cause.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    auto info = LandblockInfo::unpack(as_bytes(std::string_view(bytes).substr(0, length)));
    ASSERT_FALSE(info) << length;
    const ReadError* error = info.error().read_error();
    ASSERT_NE(error, nullptr) << length;
    EXPECT_TRUE(error->kind() == ReadError::Kind::Io && error->io_error().is_end_of_data())
        << length;
  }
}

// The count is not rejected up front; decoding goes element by element until the data runs out.
// Objects of 32 bytes start at 12, so the third spans 76–108 and its quaternion y begins at 100.
TEST(LandblockInfo, HugeCountsFailAtTheFirstMissingElement) {
  // num_objects of four billion over a 100-byte file: the third object runs
  // out inside its rotation.
  std::string objects;
  append_u32(objects, 1);
  append_u32(objects, 0);
  append_u32(objects, 4'000'000'000u);
  objects.resize(100, '\0');
  auto info = LandblockInfo::unpack(as_bytes(objects));
  ASSERT_FALSE(info);
  EXPECT_EQ(context_messages(*info.error().read_error()),
            (std::vector<std::string>{in("y", "Quaternion"), in("orientation", "Frame"),
                                      in("frame", "Stab"), in("objects", "LandblockInfo")}));

  // num_portals of four billion in a building: five zero portals of 8 bytes
  // fit in the 44 bytes left, the sixth runs out after 4 bytes.
  LandblockInfo one_building;
  one_building.buildings = {BuildInfo{7, {}, 0, {}}};
  std::string portals = testing::encode_landblock_info(one_building);
  // The building starts at 16, and num_portals sits after model_id (4), frame (28) and num_leaves
  // (4), at 16 + 36. The portals then start at 56.
  testing::put_u32(portals, 16 + 36, 4'000'000'000u);
  portals.resize(100, '\0');
  info = LandblockInfo::unpack(as_bytes(portals));
  ASSERT_FALSE(info);
  EXPECT_EQ(context_messages(*info.error().read_error()),
            (std::vector<std::string>{in("other_portal_id", "PortalInternal"),
                                      in("portals", "BuildInfo"),
                                      in("buildings", "LandblockInfo")}));
}

TEST(LandblockInfo, DamagedRecordsDecodeOrFailWithoutHarm) {
  // Every byte of a sound record flipped in turn, and every prefix of the
  // results: each decode either succeeds or names a field of the record.
  const std::string bytes = testing::encode_landblock_info(sample_info());
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    // Lengths start at the flipped byte and step by 7 to keep the number of decodes small. A flip
    // inside a count can make lists far longer or shorter than the data.
    for (std::size_t length = at; length <= damaged.size(); length += 7) {
      auto info = LandblockInfo::unpack(as_bytes(std::string_view(damaged).substr(0, length)));
      if (info) continue;
      const ReadError* error = info.error().read_error();
      ASSERT_NE(error, nullptr);
      ASSERT_FALSE(error->contexts().empty());
      // back() is the outermost context, and it must always belong to LandblockInfo.
      EXPECT_NE(error->contexts().back().message.find("in LandblockInfo"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vandrel::dat
