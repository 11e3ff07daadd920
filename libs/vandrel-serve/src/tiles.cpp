// Map tiles: the world map of a namespace drawn once per zoom level by the
// render library, and cut into 256-pixel PNG tiles as they are asked for,
// kept within the tile cache.

#include <charconv>

#include <fmt/format.h>

#include "site.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/render/draw_world_map.hpp"
#include "vandrel/render/world_map.hpp"

namespace vandrel::serve {
namespace {

// Each tile is this many pixels on a side.
constexpr int kTile = 256;
// Static objects are drawn as dots from this zoom level on.
constexpr int kDotsFrom = 2;

void draw(const Site& site, const Space& space, int zoom, MapLevel& level) {
  const dat::Archive& archive = site.archive_of(space);
  // Failures, whether selecting landblocks or preparing the map, are kept in level.error and leave
  // level.map empty.
  auto set = dat::select_landblocks(archive, space.label);
  if (!set) {
    level.error = dat::one_line_text(set.error());
    return;
  }
  // Zooms 0 to 3 give scales 1, 2, 4 and 8; the drawing's progress messages are dropped.
  auto map = std::make_unique<render::WorldMap>(1 << zoom);
  render::draw_world_map(archive, *set, {.objects = zoom >= kDotsFrom, .threads = 0}, *map,
                         [](std::string_view) {});
  if (auto prepared = map->prepare(); !prepared) {
    level.error = prepared.error().message();
    return;
  }
  level.map = std::move(map);
}

std::optional<int> parse_small(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text must be one to four characters, all consumed as an int: "0007" gives 7, "7x" fails.
  if (text.empty() || text.size() > 4 || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Reply tile_reply(Site& site, Space& space, std::string_view rest) {
  // {z}/{x}/{y}.png
  const auto a = rest.find('/');
  // When there is no first slash, the second search starts at npos and also finds nothing, so both
  // fail together.
  const auto b = rest.find('/', a == std::string_view::npos ? a : a + 1);
  if (!space.landblocks || a == std::string_view::npos || b == std::string_view::npos ||
      !rest.ends_with(".png")) {
    return error_reply(404, fmt::format("No tile {} in {}", rest, space.path));
  }
  const auto zoom = parse_small(rest.substr(0, a));
  const auto x = parse_small(rest.substr(a + 1, b - a - 1));
  // The y text stops before ".png": for "0/0/7.png", a is 1, b is 3, and y is substr(4, 9-3-5),
  // which is "7".
  const auto y = parse_small(rest.substr(b + 1, rest.size() - b - 5));
  const int side = render::WorldMap::kCellsPerLandblock * render::WorldMap::kLandblocksPerSide;
  // A zoom past the levels drawn, or a tile starting beyond the map's side at that zoom, answers
  // 404.
  if (!zoom || !x || !y || *zoom >= kZoomLevels || *x * kTile > (side << *zoom) ||
      *y * kTile > (side << *zoom)) {
    return error_reply(404, fmt::format("No tile {} in {}", rest, space.path));
  }
  // The cache key holds the space path, zoom, x and y. A held tile is answered without drawing the
  // map.
  const std::string key = fmt::format("{}/{}/{}/{}", space.path, *zoom, *x, *y);
  Reply reply;
  reply.type = "image/png";
  if (auto held = site.tiles.find(key)) {
    reply.body = *held;
    return reply;
  }
  MapLevel& level = space.maps[*zoom];
  // A failed draw is remembered: every later tile at that zoom answers 500 with the same error and
  // nothing is redrawn.
  std::call_once(level.once, [&] { draw(site, space, *zoom, level); });
  if (!level.map) return error_reply(500, fmt::format("The map of {}: {}", space.path, level.error));
  auto png = level.map->encode_part_png(*x * kTile, *y * kTile, kTile, kTile);
  if (!png) return error_reply(500, fmt::format("The map of {}: {}", space.path, png.error().message()));
  // One shared copy goes into the cache, and the reply holds its own copy of the bytes.
  auto bytes = std::make_shared<std::string>(reinterpret_cast<const char*>(png->data()), png->size());
  site.tiles.put(key, bytes);
  reply.body = *bytes;
  return reply;
}

}  // namespace vandrel::serve
