// Writes a cell DAT laid out the way a writer streaming its entries in id
// order lays it out, for benchmarks, and the list of its landblock ids:
//   make_streamed_cell_dat OUTPUT.dat IDS.txt
// Block size 256, about 770 MB and 1,009,145 entries, like
// make_patched_cell_dat's archive, but shaped otherwise: every directory node
// follows the contents of its own entries and of its subtrees (the leaves
// between runs of contents, the root last), the nodes are packed full (depth
// 4, about 16,600 nodes), and each landblock's cells are numbered from 0x0100
// with gaps, beside its 0xFFFE and 0xFFFF records.

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <vector>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/random_objects.hpp"

using namespace vandrel;
using testing::Rng;

namespace {

constexpr int kSide = 255;
constexpr long kObjects = 1'500'000;
constexpr long kEntries = 1'009'145;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_streamed_cell_dat OUTPUT.dat IDS.txt\n");
    return 2;
  }
  Rng rng;
  const int landblocks = kSide * kSide;
  const std::vector<long> objects =
      testing::uneven_counts(rng, static_cast<std::size_t>(landblocks), kObjects);
  long with_info = 0;
  for (long c : objects) with_info += c > 0;
  const std::vector<long> cells = testing::uneven_counts(
      rng, static_cast<std::size_t>(landblocks), kEntries - landblocks - with_info);

  std::vector<std::string> plain, packed;
  for (int t = 0; t < 64; ++t) {
    std::string content;
    const std::size_t size = 40 + static_cast<std::size_t>(t) * 1150 / 63;
    while (content.size() < size) content += "room " + std::to_string(rng.below(100000)) + ";";
    content.resize(size);
    plain.push_back(content);
    packed.push_back(testing::lzss_compress(content + content));
  }

  testing::DatBuilder builder = testing::DatBuilder::cell();
  builder.place_nodes(testing::NodePlacement::BesideEntries);
  const auto add = [&](std::uint32_t id, const std::string& content, bool pack) {
    if (pack) {
      builder.add_compressed(id, content);
    } else {
      builder.add(id, content);
    }
  };
  std::ofstream ids(argv[2], std::ios::trunc);
  // Landblocks column by column; the builder sorts the entries by id.
  for (int x = 0; x < kSide; ++x) {
    for (int y = 0; y < kSide; ++y) {
      const int index = y * kSide + x;
      const auto landblock = static_cast<std::uint16_t>((x << 8) | y);
      const std::uint32_t high = std::uint32_t{landblock} << 16;
      std::uint32_t low = 0x0100;
      for (long k = 0; k < cells[static_cast<std::size_t>(index)]; ++k) {
        low += rng.chance(0.2) ? 1 + rng.below(3) : 0;  // numbers left unused
        const std::uint32_t shape = rng.below(64);
        const bool pack = rng.chance(0.09);
        builder.add_raw(high | low++, pack ? packed[shape] : plain[shape], pack ? 1 : 0);
      }
      const long count = objects[static_cast<std::size_t>(index)];
      if (count > 0) {
        const auto info = testing::random_landblock_info(rng, testing::landblock_info_id(landblock),
                                                         count, index);
        add(testing::landblock_info_id(landblock), testing::encode_landblock_info(info),
            rng.chance(0.09));
      }
      add(testing::terrain_id(landblock),
          testing::encode_cell_landblock(
              testing::sample_terrain(landblock, count > 0, 1 + static_cast<unsigned>(index) % 5)),
          rng.chance(0.09));
      ids << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
          << testing::terrain_id(landblock) << '\n';
    }
  }
  builder.write(argv[1]);
  return ids ? 0 : 1;
}
