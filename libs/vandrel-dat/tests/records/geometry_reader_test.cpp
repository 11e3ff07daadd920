/*
 * Tests read_frame, which reads a Frame as an origin Vector3 (x, y, z) followed by an orientation
 * Quaternion (w, x, y, z). That is seven f32 values, 28 bytes in all. The tests check decode
 * order, that the reader stops right after the frame, and that every truncated prefix reports the
 * innermost field and then the Frame field.
 */
#include "vandrel/dat/records/geometry_reader.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/read_errors.hpp"

namespace vandrel::dat {
namespace {

using testing::append_f32;

using testing::context_messages;

std::string frame_bytes() {
  std::string out;
  // -0.0f compares equal to 0.0f, so the later signbit check is what shows the sign survives
  // decoding.
  for (float f : {1.0f, 0.5f, -0.0f, 1.0f, 0.0f, -0.25f, 2.0f}) append_f32(out, f);
  return out;
}

TEST(GeometryReader, FrameDecodesInFieldOrderAndAdvances) {
  std::string bytes = frame_bytes() + "tail";
  ByteReader reader(as_bytes(bytes));
  auto frame = read_frame(reader);
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(frame->origin, (common::Vector3{1.0f, 0.5f, -0.0f}));
  EXPECT_TRUE(std::signbit(frame->origin.z));
  EXPECT_EQ(frame->orientation, (common::Quaternion{1.0f, 0.0f, -0.25f, 2.0f}));
  // 28 bytes consumed; the "tail" bytes are left unread.
  EXPECT_EQ(reader.position(), 28u);
}

TEST(GeometryReader, EveryTruncatedFrameNamesTheFieldInnermostFirst) {
  const char* vector_fields[] = {"x", "y", "z"};
  const char* quaternion_fields[] = {"w", "x", "y", "z"};
  const std::string bytes = frame_bytes();
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    ByteReader reader(as_bytes(std::string_view(bytes).substr(0, length)));
    auto frame = read_frame(reader);
    ASSERT_FALSE(frame) << length;
    std::vector<std::string> expected;
    // The cut length picks the field. Length 7 gives vector_fields[7 / 4], which is y, and length
    // 25 gives quaternion_fields[(25 - 12) / 4], which is z.
    if (length < 12) {
      expected = {fmt::format("While parsing field '{}' in Vector3", vector_fields[length / 4]),
                  "While parsing field 'origin' in Frame"};
    } else {
      expected = {
          fmt::format("While parsing field '{}' in Quaternion", quaternion_fields[(length - 12) / 4]),
          "While parsing field 'orientation' in Frame"};
    }
    EXPECT_EQ(context_messages(frame.error()), expected) << length;
    // Every cut ends as an end-of-data I/O error rather than a message error.
    EXPECT_EQ(frame.error().kind(), ReadError::Kind::Io);
    EXPECT_TRUE(frame.error().io_error().is_end_of_data());
  }
}

}  // namespace
}  // namespace vandrel::dat
