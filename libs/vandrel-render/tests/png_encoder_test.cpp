// Tests of PngEncoder: what it writes decodes back with libpng's own reader.

#include "vandrel/render/png_encoder.hpp"

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vandrel::render {
namespace {

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads the file back with libpng's simplified API as packed RGBA. Any failure is added as a test
// failure, and whatever was read so far is returned.
Decoded decode(const std::vector<std::byte>& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  // Width * height * 4 bytes for the RGBA format, the size the packed read fills.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A stride of 0 asks for rows packed one after another.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << "does not decode: " << image.message;
  }
  return out;
}

TEST(PngEncoderTest, RowsDecodeBackUnchanged) {
  // 3 x 2, every channel different, alpha from transparent to opaque.
  const std::vector<std::vector<std::uint8_t>> rows = {
      {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0},
      {1, 2, 3, 4, 250, 251, 252, 253, 17, 34, 51, 255},
  };
  // Both rows hold pixels with alpha 0 and 128, so the comparison also checks that colour is kept
  // under partial and full transparency.
  PngEncoder png(3, 2);
  for (const auto& row : rows) png.write_row(row);
  auto file = png.finish();
  ASSERT_TRUE(file) << file.error().message();
  const Decoded image = decode(*file);
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  std::vector<std::uint8_t> expected = rows[0];
  expected.insert(expected.end(), rows[1].begin(), rows[1].end());
  EXPECT_EQ(image.rgba, expected);
}

// The first error is the one finish() gives back; the rows after it are ignored.
TEST(PngEncoderTest, TheFirstFailureIsKept) {
  const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
  const std::vector<std::uint8_t> short_row = {1, 2, 3};
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::vector<std::uint8_t>> rows;
    std::string error;
  };
  // In a short-row case the valid rows after the failure are ignored. In a zero-width case libpng
  // rejects the header in the constructor, and its text is the error kept. In a case with no rows,
  // the failure comes from png_write_end inside finish().
  const std::vector<Case> cases = {
      {"short row", 1, 2, {short_row, pixel, pixel}, "a PNG row of the wrong length"},
      {"long row", 1, 1, {{1, 2, 3, 4, 5, 6, 7, 8}, pixel}, "a PNG row of the wrong length"},
      {"zero width", 0, 1, {{}}, "Invalid IHDR data"},
      {"no rows", 1, 1, {}, "No IDATs written into file"},
  };
  for (const Case& c : cases) {
    // A fresh encoder for each case, so no error carries over.
    PngEncoder png(c.width, c.height);
    for (const auto& row : c.rows) png.write_row(row);
    auto file = png.finish();
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace vandrel::render
