/*
 * Keeps the world's vertex heights and an owner rank for each vertex, both allocated at 2041 x
 * 2041 in the constructor. add_terrain and add_dot write into them and clear prepared_.
 * prepare_render then sorts the dots and fills the per-vertex shade once. render_row turns one
 * image row into RGBA by mixing height and shade bilinearly, taking a colour from the ramp, and
 * laying the dots over it. encode_png streams every row into a PngEncoder, and encode_part_png
 * renders only the asked columns of each row after prepare().
 */
#include "vandrel/render/world_map.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/render/png_encoder.hpp"

namespace vandrel::render {
namespace {

constexpr int kSide = WorldMap::kVerticesPerSide;
// Vertices along one side of a landblock; element 9 * i + j of its heights.
constexpr int kGrid = 9;

struct Stop {
  int height;
  float r, g, b;
};

// The terrain ramp: colours at given heights, linear in between.
constexpr std::array<Stop, 10> kStops{{
    {0, 14, 36, 104},     // deep water
    {22, 44, 104, 184},   // shallow water
    {28, 206, 194, 142},  // shore
    {36, 96, 156, 72},    // lowland green
    {96, 58, 118, 48},    // forest green
    {132, 142, 118, 76},  // brown
    {168, 112, 94, 78},   // dark brown
    {200, 138, 136, 134},  // grey rock
    {232, 196, 196, 198},  // light grey
    {255, 255, 255, 255},  // snow
}};

struct Rgb {
  float r, g, b;
};

// For each height, k is the last stop the height has reached, capped so that k + 1 is still a
// stop, and the colour is mixed linearly. Example: h = 25 lies between stops 22 and 28, so t = 3 /
// 6 = 0.5 and red = 44 + (206 - 44) * 0.5 = 125.
std::array<Rgb, 256> make_ramp() {
  std::array<Rgb, 256> ramp{};
  for (int h = 0; h < 256; ++h) {
    std::size_t k = 0;
    while (k + 2 < kStops.size() && h >= kStops[k + 1].height) ++k;
    const Stop& a = kStops[k];
    const Stop& b = kStops[k + 1];
    const float t = std::clamp(float(h - a.height) / float(b.height - a.height), 0.0f, 1.0f);
    ramp[std::size_t(h)] = {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
  }
  return ramp;
}

// Built once at static initialisation; render_row indexes it by the rounded height, 0 to 255.
const std::array<Rgb, 256> kRamp = make_ramp();

// Hillshade: brightness grows with the slope facing the light (north-west).
constexpr float kShadePerStep = 0.03f;
constexpr float kShadeMin = 0.55f;
constexpr float kShadeMax = 1.45f;
constexpr float kShadeUnit = 128.0f;  // the stored value of a flat vertex

// Clamps, then rounds half up: 143.36 becomes 143 and 127.6 becomes 128.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

// After a failed allocation error_ is set, and every later addition and render returns at once
// without touching the vectors.
WorldMap::WorldMap(int scale) noexcept : scale_(std::clamp(scale, 1, kMaxScale)) {
  try {
    height_.resize(std::size_t(kSide) * kSide);
    owner_.resize(std::size_t(kSide) * kSide);
  } catch (const std::bad_alloc&) {
    error_ = RenderError::out_of_memory();
  }
}

bool WorldMap::on_map(std::uint16_t landblock) {
  return dat::landblock_grid_x(landblock) < kLandblocksPerSide &&
         dat::landblock_grid_y(landblock) < kLandblocksPerSide;
}

void WorldMap::add_terrain(std::uint16_t landblock, std::span<const std::uint8_t, 81> heights) {
  if (error_ || !on_map(landblock)) return;
  const int x0 = dat::landblock_grid_x(landblock) * kCellsPerLandblock;
  const int y0 = dat::landblock_grid_y(landblock) * kCellsPerLandblock;
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      // Rank 2 for the 8 x 8 interior and rank 1 for the east and north edges. A vertex is written
      // only by a higher rank than its current owner, so interior writes win in any order, and
      // among edge writes the first one wins. Example: vertex (8, 3) of 0x0000 is interior to
      // 0x0100 (i = 0), so 0x0100 sets it whichever landblock is added first.
      const std::uint8_t rank = (i < kGrid - 1 && j < kGrid - 1) ? 2 : 1;
      const std::size_t v = vertex(x0 + i, y0 + j);
      if (rank <= owner_[v]) continue;
      owner_[v] = rank;
      height_[v] = heights[std::size_t(kGrid * i + j)];
    }
  }
  // The next render must shade again, because the heights changed.
  prepared_ = false;
}

void WorldMap::add_dot(std::uint16_t landblock, float x, float y) {
  if (error_ || !on_map(landblock) || std::isnan(x) || std::isnan(y)) return;
  // Pixels along one landblock side at this scale.
  const int span = kCellsPerLandblock * scale_;
  const auto place = [&](float v) {
    // Maps 0 to 192 onto 0 to span pixels. Example: at scale 1, x = 96 gives floor(96 / 192 * 8) =
    // 4, so in landblock column 2 the dot sits at pixel 2 * 8 + 4 = 20.
    return int(std::clamp(std::floor(v / kLandblockUnits * float(span)), 0.0f, float(span)));
  };
  // The side of a dot in pixels: 1 at scale 1, 2 at scale 3 and 3 at scale 5.
  const int dot = (scale_ + 1) / 2;
  const int cx = dat::landblock_grid_x(landblock) * span + place(x);
  // Flipped so that higher rows, the north, are at the top of the image.
  const int cy = side() - 1 - (dat::landblock_grid_y(landblock) * span + place(y));
  try {
    // Stores the top-left corner: the centre pixel minus (dot - 1) / 2, clamped so the whole
    // square stays on the image. Example: at scale 5, cx = 2 * 40 + 20 = 100 gives a left edge of
    // 99. Because y comes first, sorting orders the dots by row, then by column.
    dots_.push_back({std::clamp(cy - (dot - 1) / 2, 0, side() - dot),
                     std::clamp(cx - (dot - 1) / 2, 0, side() - dot)});
  } catch (const std::bad_alloc&) {
    error_ = RenderError::out_of_memory();
  }
  prepared_ = false;
}

std::expected<std::vector<std::uint8_t>, RenderError> WorldMap::prepare_render() noexcept {
  if (error_) return std::unexpected(*error_);
  std::vector<std::uint8_t> row;
  try {
    row.resize(std::size_t(side()) * 4);
    // The shading and the dot order are still current, so only the row buffer is needed.
    if (prepared_) return row;
    shade_.assign(height_.size(), std::uint8_t(kShadeUnit));
  } catch (const std::bad_alloc&) {
    return std::unexpected(RenderError::out_of_memory());
  }
  // Sorting by top row lets render_row find a row's dots with a binary search.
  std::sort(dots_.begin(), dots_.end());
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const std::size_t v = vertex(x, y);
      if (owner_[v] == 0) continue;
      // A neighbour without terrain counts as level with this vertex.
      const auto at = [&](int nx, int ny) -> int {
        // Neighbours off the grid or without terrain count as level with this vertex, so the edges
        // of the terrain do not shade as slopes.
        if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide) return height_[v];
        const std::size_t n = vertex(nx, ny);
        return owner_[n] != 0 ? height_[n] : height_[v];
      };
      // Lit: rising towards the east (a west-facing slope) or towards the south.
      const int facing = (at(x + 1, y) - at(x - 1, y)) + (at(x, y - 1) - at(x, y + 1));
      const float shade = std::clamp(1.0f + kShadePerStep * float(facing), kShadeMin, kShadeMax);
      shade_[v] = to_byte(shade * kShadeUnit);
    }
  }
  prepared_ = true;
  return row;
}

std::expected<std::vector<std::byte>, RenderError> WorldMap::encode_png() {
  const auto pixels = std::uint32_t(side());
  PngEncoder png(pixels, pixels);
  // If render fails before writing any row, the encoder is discarded and only the map's error is
  // returned.
  auto rendered = render([&](int, std::span<const std::uint8_t> row) { png.write_row(row); });
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  // Any encoder failure, such as a row of the wrong length or one of libpng's own errors, comes
  // back from finish().
  return png.finish();
}

std::expected<void, RenderError> WorldMap::prepare() {
  auto prepared = prepare_render();
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return {};
}

std::expected<std::vector<std::byte>, RenderError> WorldMap::encode_part_png(int x0, int y0,
                                                                             int width,
                                                                             int height) const {
  if (error_) return std::unexpected(*error_);
  if (!prepared_) return std::unexpected(RenderError("the map is not prepared"));
  if (width <= 0 || height <= 0) return std::unexpected(RenderError("an empty part"));
  // Only the columns in [left, right) are inside the image; all the others stay transparent.
  const int left = std::clamp(x0, 0, side());
  const int right = std::clamp(x0 + width, 0, side());
  std::vector<std::uint8_t> row;
  try {
    row.resize(std::size_t(width) * 4);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RenderError::out_of_memory());
  }
  PngEncoder png{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  for (int y = y0; y < y0 + height; ++y) {
    // Cleared for every row, because render_row writes only the columns inside the image and rows
    // outside the image get no call at all.
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    if (y >= 0 && y < side() && left < right) {
      // Offset by left - x0 pixels. Example: with x0 = -5, image column 0 starts at byte 20 of the
      // row.
      render_row(y, std::span(row).subspan(std::size_t(left - x0) * 4, std::size_t(right - left) * 4),
                 left);
    }
    png.write_row(row);
  }
  return png.finish();
}

void WorldMap::render_row(int y, std::span<std::uint8_t> pixels, int x0) const {
  const int n = scale_;
  const int count = int(pixels.size() / 4);
  // vy is the vertex at or below this pixel and ry is the pixel's distance above it, in pixels.
  const int up = side() - 1 - y;  // pixels from the bottom edge
  const int vy = up / n;
  // The top vertex row has no vertex above it, so its remainder is forced to 0. Example: at scale
  // 2, y = 0 gives up = 4080 and vy = 2040, which is that top row.
  const int ry = vy == kSide - 1 ? 0 : up % n;
  const float fy = float(ry) / float(n);
  const int vy1 = ry > 0 ? vy + 1 : vy;
  for (int x = x0; x < x0 + count; ++x) {
    std::uint8_t* out = &pixels[std::size_t(x - x0) * 4];
    const int vx = x / n;
    const int rx = vx == kSide - 1 ? 0 : x % n;
    const int vx1 = rx > 0 ? vx + 1 : vx;
    const std::size_t c00 = vertex(vx, vy), c10 = vertex(vx1, vy);
    const std::size_t c01 = vertex(vx, vy1), c11 = vertex(vx1, vy1);
    // A pixel needs terrain at all four corners, so the coloured area of a landblock ends at its
    // outermost vertices.
    if (owner_[c00] == 0 || owner_[c10] == 0 || owner_[c01] == 0 || owner_[c11] == 0) {
      out[0] = out[1] = out[2] = out[3] = 0;
      continue;
    }
    float height, shade;
    // At scale 1 every pixel falls exactly on a vertex, so no mixing is needed.
    if (n == 1) {
      height = height_[c00];
      shade = shade_[c00];
    } else {
      const float fx = float(rx) / float(n);
      const auto mix = [&](const std::vector<std::uint8_t>& g) {
        const float bottom = float(g[c00]) + (float(g[c10]) - float(g[c00])) * fx;
        const float top = float(g[c01]) + (float(g[c11]) - float(g[c01])) * fx;
        return bottom + (top - bottom) * fy;
      };
      height = mix(height_);
      shade = mix(shade_);
    }
    // The height is at most 255, so adding 0.5 rounds it to the nearest index of the ramp.
    const Rgb& base = kRamp[std::size_t(height + 0.5f)];
    // A stored shade of 128 leaves the ramp colour unchanged.
    const float k = shade / kShadeUnit;
    out[0] = to_byte(base.r * k);
    out[1] = to_byte(base.g * k);
    out[2] = to_byte(base.b * k);
    out[3] = 255;
  }

  // Dots whose square covers this row; they are sorted by their top row.
  const int dot = (scale_ + 1) / 2;
  // The first dot whose top row could still reach row y; the loop stops at the first dot that
  // starts below y. Each dot is clipped to the columns of this span.
  auto first = std::lower_bound(dots_.begin(), dots_.end(), Dot{y - dot + 1, 0});
  for (auto d = first; d != dots_.end() && d->y <= y; ++d) {
    for (int x = std::max(d->x, x0); x < std::min(d->x + dot, x0 + count); ++x) {
      std::copy(kDotColour.begin(), kDotColour.end(), &pixels[std::size_t(x - x0) * 4]);
    }
  }
}

}  // namespace vandrel::render
