// Tests of WorldMap: where terrain and dots land, which landblock a shared
// vertex takes its height from, the colours, and the PNG of the whole.

#include "vandrel/render/world_map.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace vandrel::render {
namespace {

using Rgba = std::array<int, 4>;
using Heights = std::array<std::uint8_t, 81>;

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kDot{WorldMap::kDotColour[0], WorldMap::kDotColour[1], WorldMap::kDotColour[2],
                    WorldMap::kDotColour[3]};

// Heights given by vertex (i, j), i across and j upwards.
template <class F>
Heights heights(F f) {
  Heights out{};
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) out[std::size_t(9 * i + j)] = std::uint8_t(f(i, j));
  }
  return out;
}

Heights flat(int height) {
  return heights([&](int, int) { return height; });
}

// A rectangle of the rendered image, in image pixels (y from the top).
struct Window {
  int x0, y0, width, height;
  std::vector<std::uint8_t> rgba;
  int rows_seen = 0;

  Rgba at(int x, int y) const {
    const std::size_t k = (std::size_t(y - y0) * std::size_t(width) + std::size_t(x - x0)) * 4;
    return {rgba[k], rgba[k + 1], rgba[k + 2], rgba[k + 3]};
  }
};

Window draw(WorldMap& map, int x0, int y0, int width, int height) {
  Window out{x0, y0, width, height, std::vector<std::uint8_t>(std::size_t(width * height) * 4)};
  bool in_order = true;
  const auto done = map.render([&](int y, std::span<const std::uint8_t> row) {
    in_order = in_order && y == out.rows_seen && row.size() == std::size_t(map.side()) * 4;
    ++out.rows_seen;
    if (y < y0 || y >= y0 + height) return;
    std::copy_n(row.begin() + x0 * 4, width * 4, out.rgba.begin() + (y - y0) * width * 4);
  });
  EXPECT_TRUE(done);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(out.rows_seen, map.side());
  return out;
}

// The image pixel of world vertex (x, y) at scale 1.
int row_of(int vertex_y) { return WorldMap::kVerticesPerSide - 1 - vertex_y; }

TEST(WorldMapTest, SideFollowsTheClampedScale) {
  const std::vector<std::array<int, 3>> cases = {
      {1, 1, 2041}, {2, 2, 4081}, {8, 8, 16321}, {0, 1, 2041}, {-3, 1, 2041}, {9, 8, 16321}};
  for (const auto& [asked, scale, side] : cases) {
    const WorldMap map(asked);
    EXPECT_EQ(map.scale(), scale) << asked;
    EXPECT_EQ(map.side(), side) << asked;
  }
  for (const auto& [landblock, on] : std::vector<std::pair<std::uint16_t, bool>>{
           {0x0000, true}, {0xFEFE, true}, {0x00FF, false}, {0xFF00, false}, {0xFFFF, false}}) {
    EXPECT_EQ(WorldMap::on_map(landblock), on) << landblock;
  }
}

// Landblock 0x0201 covers vertices 16 to 24 across and 8 to 16 upwards, north
// at the top; a flat one takes its height's colour from the ramp.
TEST(WorldMapTest, TerrainCoversItsVerticesInTheRampColour) {
  const std::vector<std::pair<int, Rgba>> ramp = {
      {0, {14, 36, 104, 255}}, {22, {44, 104, 184, 255}}, {100, {67, 118, 51, 255}},
      {255, {255, 255, 255, 255}}};
  for (const auto& [height, colour] : ramp) {
    WorldMap map(1);
    map.add_terrain(0x0201, flat(height));
    map.add_terrain(0xFF01, flat(height));  // off the map: ignored
    const Window w = draw(map, 14, row_of(18), 13, 13);
    for (int x = 14; x < 27; ++x) {
      for (int vy = 6; vy <= 18; ++vy) {
        const bool inside = x >= 16 && x <= 24 && vy >= 8 && vy <= 16;
        EXPECT_EQ(w.at(x, row_of(vy)), inside ? colour : kClear) << height << " " << x << " " << vy;
      }
    }
  }
}

// The edge vertices of 0x0000 at x = 8 are interior vertices of 0x0100
// (i = 0, j < 8), which gives their height in either order; without it they
// are drawn from 0x0000. The corner (8, 8) is interior to neither: the first
// landblock added gives it.
TEST(WorldMapTest, SharedVerticesTakeTheHeightOfTheLandblockTheyAreInteriorTo) {
  const Heights west = flat(100);
  const Heights west_edge = heights([](int i, int) { return i == 8 ? 60 : 100; });
  const Heights east = flat(120);
  const auto pair = [&](const Heights& first_west, bool west_first) {
    WorldMap map(1);
    if (west_first) map.add_terrain(0x0000, first_west);
    map.add_terrain(0x0100, east);
    if (!west_first) map.add_terrain(0x0000, first_west);
    return draw(map, 0, row_of(9), 18, 10);
  };
  const Window plain = pair(west, true);
  const Window edged = pair(west_edge, true);
  const Window edged_late = pair(west_edge, false);
  for (int vy = 0; vy < 8; ++vy) {
    for (int x = 0; x < 18; ++x) {
      EXPECT_EQ(edged.at(x, row_of(vy)), plain.at(x, row_of(vy))) << x << " " << vy;
      EXPECT_EQ(edged_late.at(x, row_of(vy)), plain.at(x, row_of(vy))) << x << " " << vy;
    }
  }
  EXPECT_NE(edged.at(8, row_of(8)), plain.at(8, row_of(8)));
  EXPECT_EQ(edged_late.at(8, row_of(8)), pair(west, false).at(8, row_of(8)));

  WorldMap alone(1);
  alone.add_terrain(0x0000, west_edge);
  const Window w = draw(alone, 0, row_of(9), 18, 10);
  EXPECT_NE(w.at(8, row_of(4)), plain.at(8, row_of(4)));
  EXPECT_EQ(w.at(9, row_of(4)), kClear);
}

// Light from the north-west: a slope rising to the east or the south is
// brighter than flat ground of the same height, one rising to the west or
// the north darker.
TEST(WorldMapTest, HillshadeLightsSlopesFacingTheNorthWest) {
  const auto centre = [](const Heights& h) {
    WorldMap map(1);
    map.add_terrain(0x0000, h);
    const Rgba c = draw(map, 4, row_of(4), 1, 1).at(4, row_of(4));
    return c[0] + c[1] + c[2];
  };
  const int level = centre(flat(100));
  EXPECT_GT(centre(heights([](int i, int) { return 100 + 2 * (i - 4); })), level);  // east
  EXPECT_LT(centre(heights([](int i, int) { return 100 - 2 * (i - 4); })), level);  // west
  EXPECT_GT(centre(heights([](int, int j) { return 100 - 2 * (j - 4); })), level);  // south
  EXPECT_LT(centre(heights([](int, int j) { return 100 + 2 * (j - 4); })), level);  // north
}

// At scale 2 a pixel between two vertices has the height half-way between
// them: the colour of a vertex of that height on the same slope.
TEST(WorldMapTest, LargerScalesInterpolateBetweenVertices) {
  WorldMap big(2);
  big.add_terrain(0x0000, heights([](int i, int) { return 100 + 4 * i; }));
  const Window b = draw(big, 8, big.side() - 1 - 8, 2, 1);
  for (const int offset : {0, 2}) {
    WorldMap small(1);
    small.add_terrain(0x0000, heights([&](int i, int) { return 100 + offset + 4 * i; }));
    const Rgba expected = draw(small, 4, row_of(4), 1, 1).at(4, row_of(4));
    EXPECT_EQ(b.at(8 + offset / 2, big.side() - 1 - 8), expected) << offset;
  }
}

// A dot is (scale + 1) / 2 pixels square, centred on the object's pixel
// (rounding up and to the left), and stays on the image.
TEST(WorldMapTest, DotsSitAtTheObjectAndStayOnTheImage) {
  struct Case {
    int scale;
    std::uint16_t landblock;
    float x, y;
    int left, top;  // image pixels
  };
  const std::vector<Case> cases = {
      {1, 0x0201, 96, 48, 20, 2040 - 10},
      {3, 0x0201, 96, 48, 60, 6120 - 30},
      {5, 0x0201, 96, 48, 99, 10200 - 51},
      {3, 0xFE00, 192, 0, 6119, 6119},  // the far corner, moved in
      {3, 0xFE00, 500, -7, 6119, 6119},  // positions clamped to the landblock
  };
  for (const Case& c : cases) {
    WorldMap map(c.scale);
    map.add_dot(c.landblock, c.x, c.y);
    map.add_dot(0xFF00, 1, 1);  // off the map: ignored
    map.add_dot(c.landblock, NAN, c.y);
    const int dot = (c.scale + 1) / 2;
    const int x0 = std::max(c.left - 1, 0), y0 = std::max(c.top - 1, 0);
    const int x1 = std::min(c.left + dot, map.side() - 1), y1 = std::min(c.top + dot, map.side() - 1);
    const Window w = draw(map, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const bool in = x >= c.left && x < c.left + dot && y >= c.top && y < c.top + dot;
        EXPECT_EQ(w.at(x, y), in ? kDot : kClear) << c.scale << " " << x << " " << y;
      }
    }
  }
}

TEST(WorldMapTest, ALaterRenderDrawsWhatWasAddedSince) {
  WorldMap map(1);
  map.add_terrain(0x0000, flat(100));
  const Rgba ground = draw(map, 4, row_of(4), 1, 1).at(4, row_of(4));
  map.add_dot(0x0000, 96, 96);
  map.add_terrain(0x0100, flat(100));
  const Window w = draw(map, 4, row_of(4), 9, 1);
  EXPECT_EQ(w.at(4, row_of(4)), kDot);
  EXPECT_EQ(w.at(12, row_of(4)), ground);
}

TEST(WorldMapTest, ThePngHoldsTheRenderedImage) {
  WorldMap map(1);
  map.add_terrain(0x0000, heights([](int i, int j) { return 30 * i + 3 * j; }));
  map.add_dot(0x0000, 10, 20);
  const Window whole = draw(map, 0, 0, map.side(), map.side());
  const auto file = map.encode_png();
  ASSERT_TRUE(file) << file.error().message();

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file->data(), file->size())) << image.message;
  image.format = PNG_FORMAT_RGBA;
  EXPECT_EQ(image.width, 2041u);
  EXPECT_EQ(image.height, 2041u);
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
  EXPECT_TRUE(decoded == whole.rgba);
}

// A part's PNG holds the pixels of the whole image there, and transparent
// ones beyond its edge; at a scale with dots, dots cut by the part's edge too.
TEST(WorldMapTest, APartHoldsThePixelsOfTheWholeImageThere) {
  WorldMap map(3);
  map.add_terrain(0x0000, heights([](int i, int j) { return 30 * i + 3 * j; }));
  map.add_terrain(0x0100, flat(90));
  map.add_dot(0x0000, 191, 10);
  EXPECT_FALSE(map.encode_part_png(0, 0, 8, 8));  // not prepared
  ASSERT_TRUE(map.prepare());
  const Window whole = draw(map, 0, 0, map.side(), map.side());
  struct Case {
    int x0, y0, width, height;
  };
  for (const Case& c : {Case{0, map.side() - 40, 64, 40}, Case{20, map.side() - 30, 50, 20},
                        Case{map.side() - 10, map.side() - 10, 16, 16}}) {
    const auto file = map.encode_part_png(c.x0, c.y0, c.width, c.height);
    ASSERT_TRUE(file) << file.error().message();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file->data(), file->size()));
    image.format = PNG_FORMAT_RGBA;
    ASSERT_EQ(image.width, std::uint32_t(c.width));
    ASSERT_EQ(image.height, std::uint32_t(c.height));
    std::vector<std::uint8_t> part(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, part.data(), 0, nullptr));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::size_t k = (std::size_t(y) * std::size_t(c.width) + std::size_t(x)) * 4;
        const Rgba got{part[k], part[k + 1], part[k + 2], part[k + 3]};
        const bool inside = c.x0 + x < map.side() && c.y0 + y < map.side();
        ASSERT_EQ(got, inside ? whole.at(c.x0 + x, c.y0 + y) : kClear) << x << " " << y;
      }
    }
  }
}

}  // namespace
}  // namespace vandrel::render
