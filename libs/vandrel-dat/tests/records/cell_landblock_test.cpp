/*
 * Tests CellLandblock::unpack on a 251-byte record: a u32 id, a u32 has_objects, 81 u16 terrain
 * words and 81 height bytes (4 + 4 + 162 + 81). Records are laid out by hand and with the testing
 * encoder. Bytes after the record are ignored. Each cut-short input fails with a single context
 * naming the field that ran out.
 */
#include "vandrel/dat/records/cell_landblock.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/read_errors.hpp"

namespace vandrel::dat {
namespace {

using testing::append_u16;
using testing::append_u32;

using testing::context_messages;

TEST(CellLandblock, DecodesHandLaidRecord) {
  std::string bytes;
  append_u32(bytes, 0xA9B4FFFF);  // id
  append_u32(bytes, 2);           // has_objects: any non-zero value
  append_u16(bytes, 0x1234);      // terrain[0]
  // terrain[k] is k for k from 1 to 80, so terrain[80] is 80.
  for (int k = 1; k < 81; ++k) append_u16(bytes, static_cast<std::uint16_t>(k));
  // Heights run 200 + k % 50, at most 249, so each fits a byte; height[80] is 200 + 30.
  for (int k = 0; k < 81; ++k) bytes += static_cast<char>(200 + k % 50);  // height
  ASSERT_EQ(bytes.size(), 251u);

  auto terrain = CellLandblock::unpack(as_bytes(bytes));
  ASSERT_TRUE(terrain) << terrain.error().message();
  EXPECT_EQ(terrain->id, 0xA9B4FFFFu);
  EXPECT_TRUE(terrain->has_objects);
  EXPECT_EQ(terrain->terrain[0], 0x1234);
  EXPECT_EQ(terrain->terrain[80], 80);
  EXPECT_EQ(terrain->height[0], 200);
  EXPECT_EQ(terrain->height[80], 200 + 80 % 50);
}

TEST(CellLandblock, BytesAfterTheRecordAreIgnored) {
  const CellLandblock expected = testing::sample_terrain(0xA9B4, false, 3);
  const std::string bytes = testing::encode_cell_landblock(expected);
  // The exact record, one extra byte, and 500 extra 0xFF bytes must all decode to the same value.
  for (const std::string& input : {bytes, bytes + "x", bytes + std::string(500, '\xff')}) {
    auto terrain = CellLandblock::unpack(as_bytes(input));
    ASSERT_TRUE(terrain) << input.size();
    EXPECT_EQ(*terrain, expected);
  }
}

TEST(CellLandblock, ShortRecordsNameTheField) {
  const std::string bytes = testing::encode_cell_landblock(testing::sample_terrain(1, true));
  // Field offsets are id 0–4, has_objects 4–8, terrain 8–170 and height 170–251. A cut inside a
  // fixed-width field reports "failed to fill whole buffer", while a cut inside the height bytes
  // reports "not enough bytes in reader".
  const struct {
    std::size_t length;
    const char* field;
    const char* cause;
  } cases[] = {
      {0, "id", "failed to fill whole buffer"},
      {3, "id", "failed to fill whole buffer"},
      {4, "has_objects", "failed to fill whole buffer"},
      {8, "terrain", "failed to fill whole buffer"},
      {169, "terrain", "failed to fill whole buffer"},
      {170, "height", "not enough bytes in reader"},
      {250, "height", "not enough bytes in reader"},
  };
  for (const auto& c : cases) {
    auto terrain = CellLandblock::unpack(as_bytes(std::string_view(bytes).substr(0, c.length)));
    ASSERT_FALSE(terrain) << c.length;
    ASSERT_EQ(terrain.error().kind(), DatErrorKind::BinRead);
    const ReadError& error = *terrain.error().read_error();
    // Exactly one context is expected, so the failure names a field of CellLandblock itself with
    // nothing nested beneath it.
    EXPECT_EQ(context_messages(error),
              std::vector<std::string>{
                  std::string("While parsing field '") + c.field + "' in CellLandblock"})
        << c.length;
    EXPECT_NE(error.text().find(std::string("Error: ") + c.cause), std::string::npos)
        << c.length;
  }
}

}  // namespace
}  // namespace vandrel::dat
