// Writes a synthetic cell DAT of SIDE x SIDE landblocks (default 255, the
// whole world; a smaller world sits in the middle) for benchmarks and the
// demo, each with its terrain and static-object records, and the list of
// their ids:
//   make_landblock_dat OUTPUT.dat IDS.txt [TOTAL_OBJECTS [SIDE]]
// TOTAL_OBJECTS (default 1,500,000) static objects are spread unevenly over
// the landblocks; about one landblock in eight has buildings with portals.
// The heights form one smooth island across the landblocks, so that
// neighbours agree on their shared edges.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <vector>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/random_objects.hpp"

using namespace vandrel;
using testing::Rng;

namespace {

constexpr int kWorldSide = 255;

// The height of world vertex (x, y), 8 vertex steps per landblock: an island
// over the world's centre of the given radius, with hills and valleys.
std::uint8_t island_height(double x, double y, double radius) {
  const double centre = 4.0 * kWorldSide;
  const double d = std::hypot(x - centre, y - centre) / radius;
  const double hills = 38.0 * std::sin(x / 41.0) * std::cos(y / 29.0) +
                       22.0 * std::sin((x + 2.0 * y) / 17.0) + 12.0 * std::cos((x - y) / 7.0);
  const double h = 20.0 + 190.0 * (1.0 - d * d) + hills * std::min(1.0, 1.2 - d);
  return static_cast<std::uint8_t>(std::clamp(h, 0.0, 255.0));
}

dat::CellLandblock island_terrain(std::uint16_t landblock, bool has_objects, double radius) {
  dat::CellLandblock terrain = testing::sample_terrain(landblock, has_objects);
  const int x0 = (landblock >> 8) * 8;
  const int y0 = (landblock & 0xFF) * 8;
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) terrain.height[9 * i + j] = island_height(x0 + i, y0 + j, radius);
  }
  return terrain;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: make_landblock_dat OUTPUT.dat IDS.txt [TOTAL_OBJECTS [SIDE]]\n");
    return 2;
  }
  const long total = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 1'500'000;
  const int side = argc == 5 ? std::clamp<int>(std::atoi(argv[4]), 1, kWorldSide) : kWorldSide;
  const int first = (kWorldSide - side) / 2;
  const double radius = 4.0 * side;
  const int landblocks = side * side;
  Rng rng;

  const std::vector<long> counts =
      testing::uneven_counts(rng, static_cast<std::size_t>(landblocks), total);

  testing::DatBuilder cell = testing::DatBuilder::cell();
  std::ofstream ids(argv[2], std::ios::trunc);
  int index = 0;
  for (int x = first; x < first + side; ++x) {
    for (int y = first; y < first + side; ++y, ++index) {
      const auto landblock = static_cast<std::uint16_t>((x << 8) | y);
      const long count = counts[static_cast<std::size_t>(index)];
      cell.add(testing::terrain_id(landblock),
               testing::encode_cell_landblock(island_terrain(landblock, count > 0, radius)));
      ids << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
          << ((landblock << 16) | 0xFFFF) << '\n';
      if (count == 0) continue;

      const auto info =
          testing::random_landblock_info(rng, testing::landblock_info_id(landblock), count, index);
      cell.add(info.id, testing::encode_landblock_info(info));
    }
  }
  cell.write(argv[1]);
  return ids ? 0 : 1;
}
