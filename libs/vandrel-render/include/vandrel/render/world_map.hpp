#pragma once
// WorldMap: the picture `map` draws, every landblock's terrain on one image.
//
// Landblock L (the upper 16 bits of its files' ids) sits at column L >> 8 and
// row L & 0xFF of a 255 x 255 grid; its 9 x 9 height vertices (i across, j
// upwards, element 9 * i + j) land on the world's vertex grid at
// (8 * column + i, 8 * row + j), so neighbours share their edge vertices: a
// shared vertex takes the height of the landblock whose interior (i < 8 and
// j < 8) it is, and of the first landblock added that has it on its east or
// north edge when that landblock is absent. At scale N every vertex cell is
// N x N pixels with bilinearly interpolated heights: the image is
// 8 * 255 * N + 1 pixels square, north (higher rows) at the top.
//
// A pixel's colour comes from its height through a terrain ramp (water blues,
// then greens, browns, greys, white at the top) times a hillshade from the
// neighbouring heights (light from the north-west); pixels of landblocks
// without terrain are transparent. Object dots are drawn over the terrain.
//
// No call throws: a failed allocation is kept, later additions are ignored,
// and render() and encode_png() give it back as RenderError::out_of_memory().

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vandrel/render/error.hpp"

namespace vandrel::render {

class WorldMap {
 public:
  static constexpr int kLandblocksPerSide = 255;
  static constexpr int kCellsPerLandblock = 8;
  static constexpr int kVerticesPerSide = kCellsPerLandblock * kLandblocksPerSide + 1;  // 2041
  // Object positions run from 0 to this across a landblock.
  static constexpr float kLandblockUnits = 192.0f;
  static constexpr int kMaxScale = 8;
  static constexpr std::array<std::uint8_t, 4> kDotColour{230, 24, 24, 255};

  // The scale is clamped to 1 to kMaxScale.
  explicit WorldMap(int scale) noexcept;

  int scale() const { return scale_; }
  // Width and height of the image, in pixels.
  int side() const { return kCellsPerLandblock * kLandblocksPerSide * scale_ + 1; }

  // Whether landblock L has a place on the map (column and row below 255).
  static bool on_map(std::uint16_t landblock);
  // Draws the landblock's heights (element 9 * i + j is vertex (i, j)).
  // Landblocks off the map are ignored.
  void add_terrain(std::uint16_t landblock, std::span<const std::uint8_t, 81> heights);
  // A dot for an object at (x, y) within the landblock (0 to 192 each way,
  // clamped; a position that is not a number is ignored).
  void add_dot(std::uint16_t landblock, float x, float y);

  // Calls row(y, rgba) for each image row from the top, rgba holding
  // side() pixels of four bytes (red, green, blue, alpha); no call when it
  // fails. A later render draws what was added since.
  template <class Row>
  std::expected<void, RenderError> render(Row&& row) {
    auto pixels = prepare_render();
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    for (int y = 0; y < side(); ++y) {
      render_row(y, *pixels);
      row(y, std::span<const std::uint8_t>(*pixels));
    }
    return {};
  }

  // The rendered image as the bytes of a PNG file.
  std::expected<std::vector<std::byte>, RenderError> encode_png();

  // Shades the heights for render_part, after the last addition.
  std::expected<void, RenderError> prepare();
  // A part of the picture render() gives, for pieces such as map tiles: the
  // `width` x `height` pixels from column x0 and row y0 on, as an RGBA PNG;
  // pixels outside the image are transparent. Reads only, so several parts
  // may be made at once, once prepare() has succeeded (an error otherwise).
  std::expected<std::vector<std::byte>, RenderError> encode_part_png(int x0, int y0, int width,
                                                                     int height) const;

 private:
  struct Dot {
    int y;
    int x;
    friend auto operator<=>(const Dot&, const Dot&) = default;
  };

  // The shading of the heights and the buffer of one row.
  std::expected<std::vector<std::uint8_t>, RenderError> prepare_render() noexcept;
  // Row y from column x0 on, as many pixels as `pixels` holds (all inside
  // the image).
  void render_row(int y, std::span<std::uint8_t> pixels, int x0 = 0) const;
  std::size_t vertex(int x, int y) const { return std::size_t(y) * kVerticesPerSide + x; }

  int scale_;
  std::vector<std::uint8_t> height_;
  // 0: no terrain; 1: set from a landblock's east or north edge; 2: set from
  // the landblock whose interior the vertex is.
  std::vector<std::uint8_t> owner_;
  std::vector<std::uint8_t> shade_;  // per vertex, 128 = flat; filled for rendering
  std::vector<Dot> dots_;            // top-left pixel of each dot
  bool prepared_ = false;
  std::optional<RenderError> error_;  // the first failed allocation
};

}  // namespace vandrel::render
