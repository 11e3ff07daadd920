// Writes a cell DAT shaped like a long-patched archive, for benchmarks, and
// the list of its landblock ids:
//   make_patched_cell_dat OUTPUT.dat IDS.txt
// Block size 256, about 773 MB and 1,009,145 entries: every one of the
// 255 x 255 landblocks has its terrain record, most have a static-object
// record (1,500,000 objects in all), and the rest are cell-like fillers.
// The directory is a B-tree of depth 4 with about 22,000 nodes scattered
// through the whole file; about 1.5 % of all chains are stored out of order
// (split around free blocks, or with the tail before the head), and about
// 9 % of the entries are stored compressed.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr std::size_t kEntries = 1'009'145;
constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kPayload = kBlock - 4;
constexpr std::size_t kNodeSize = 1716;
constexpr std::size_t kLeafEntries = 46;  // gives depth 4 and ~22,000 nodes

struct Entry {
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct Node {
  std::vector<std::uint32_t> own;       // entry indices
  std::vector<std::uint32_t> children;  // node indices
  std::uint32_t offset = 0;
  std::vector<std::uint32_t> blocks;
};

// The largest subtree of the given height the plan builds.
std::size_t subtree(int height) {
  std::size_t s = kLeafEntries;
  for (int h = 0; h < height; ++h) s = s * (kLeafEntries + 1) + kLeafEntries;
  return s;
}

// Splits [first, first + n) of the sorted entries into a subtree; returns its node index.
std::uint32_t plan(std::vector<Node>& nodes, std::uint32_t first, std::size_t n, int height) {
  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.emplace_back();
  if (height == 0) {
    for (std::size_t k = 0; k < n; ++k) nodes[index].own.push_back(first + static_cast<std::uint32_t>(k));
    return index;
  }
  const std::size_t per = subtree(height - 1);
  std::size_t children = std::max<std::size_t>(2, (n + 1 + per) / (per + 1));
  const std::size_t in_children = n - (children - 1);
  std::uint32_t pos = first;
  for (std::size_t c = 0; c < children; ++c) {
    const std::size_t take = in_children / children + (c < in_children % children ? 1 : 0);
    const std::uint32_t child = plan(nodes, pos, take, height - 1);
    nodes[index].children.push_back(child);
    pos += static_cast<std::uint32_t>(take);
    if (c + 1 < children) nodes[index].own.push_back(pos++);
  }
  return index;
}

// The archive image, grown block by block.
class Image {
 public:
  Image() : bytes_((0x140 + 80 + kBlock - 1) / kBlock * kBlock, '\0') {}

  // Places a chain of `n` blocks; about 1.5 % of chains of two blocks or more
  // are split around free blocks or stored tail first.
  std::vector<std::uint32_t> allocate(std::size_t n, Rng& rng) {
    std::vector<std::uint32_t> blocks;
    if (n >= 2 && rng.chance(0.015)) {
      const std::size_t head = 1 + rng.below(static_cast<std::uint32_t>(n - 1));
      if (rng.below(2) == 0) {
        for (std::size_t k = 0; k < head; ++k) blocks.push_back(grow());
        for (std::uint32_t k = 1 + rng.below(8); k > 0; --k) grow();  // free blocks
        for (std::size_t k = head; k < n; ++k) blocks.push_back(grow());
      } else {
        std::vector<std::uint32_t> tail;
        for (std::size_t k = head; k < n; ++k) tail.push_back(grow());
        for (std::size_t k = 0; k < head; ++k) blocks.push_back(grow());
        blocks.insert(blocks.end(), tail.begin(), tail.end());
      }
      return blocks;
    }
    for (std::size_t k = 0; k < n; ++k) blocks.push_back(grow());
    return blocks;
  }

  void write_chain(const std::vector<std::uint32_t>& blocks, std::string_view content) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      testing::put_u32(bytes_, blocks[b], b + 1 < blocks.size() ? blocks[b + 1] : 0);
      const std::size_t from = b * kPayload;
      if (from < content.size()) {
        std::memcpy(bytes_.data() + blocks[b] + 4, content.data() + from,
                    std::min<std::size_t>(kPayload, content.size() - from));
      }
    }
  }

  std::string& bytes() { return bytes_; }

 private:
  std::uint32_t grow() {
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + kBlock, '\0');
    return at;
  }
  std::string bytes_;
};

std::size_t blocks_for(std::size_t size) { return std::max<std::size_t>(1, (size + kPayload - 1) / kPayload); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_patched_cell_dat OUTPUT.dat IDS.txt\n");
    return 2;
  }
  Rng rng;
  const int landblocks = kSide * kSide;

  // Static objects per landblock: uneven around the mean, adding up exactly.
  const std::vector<long> counts =
      testing::uneven_counts(rng, static_cast<std::size_t>(landblocks), kObjects);
  std::size_t with_info = 0;
  for (long c : counts) with_info += c > 0;
  const std::size_t fillers = kEntries - static_cast<std::size_t>(landblocks) - with_info;

  // Fillers: stored contents of a few shapes, plain and compressed.
  std::vector<std::string> plain, packed;
  for (int t = 0; t < 64; ++t) {
    std::string content;
    const std::size_t size = 40 + static_cast<std::size_t>(t) * 1100 / 63;
    while (content.size() < size) content += "cell " + std::to_string(rng.below(100000)) + ";";
    content.resize(size);
    plain.push_back(content);
    packed.push_back(testing::lzss_compress(content + content));
  }

  // Entries in id order: per landblock its fillers, its objects, its terrain.
  std::vector<Entry> entries;
  entries.reserve(kEntries);
  std::vector<std::uint32_t> source;  // landblock index, or filler shape
  for (int index = 0; index < landblocks; ++index) {
    const auto landblock = static_cast<std::uint16_t>(((index / kSide) << 8) | (index % kSide));
    const std::size_t cells = fillers / static_cast<std::size_t>(landblocks) +
                              (static_cast<std::size_t>(index) < fillers % static_cast<std::size_t>(landblocks));
    for (std::size_t k = 0; k < cells; ++k) {
      entries.push_back({(std::uint32_t{landblock} << 16) | static_cast<std::uint32_t>(0x100 + k)});
      source.push_back(rng.below(64));
    }
    if (counts[static_cast<std::size_t>(index)] > 0) {
      entries.push_back({testing::landblock_info_id(landblock)});
      source.push_back(static_cast<std::uint32_t>(index));
    }
    entries.push_back({testing::terrain_id(landblock)});
    source.push_back(static_cast<std::uint32_t>(index));
  }

  std::vector<Node> nodes;
  nodes.reserve(23'000);
  int height = 0;
  while (subtree(height) < entries.size()) ++height;
  const std::uint32_t root = plan(nodes, 0, entries.size(), height);
  // Each node goes in before a random entry, so that nodes spread through the file.
  std::vector<std::vector<std::uint32_t>> nodes_before(entries.size());
  for (std::uint32_t n = 0; n < nodes.size(); ++n) nodes_before[rng.below(static_cast<std::uint32_t>(entries.size()))].push_back(n);

  Image image;
  std::string content;
  std::size_t compressed = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    for (std::uint32_t n : nodes_before[e]) nodes[n].blocks = image.allocate(blocks_for(kNodeSize), rng);
    Entry& entry = entries[e];
    const bool pack = rng.chance(0.09);
    const std::uint32_t low = entry.id & 0xFFFF;
    if (low == 0xFFFF || low == 0xFFFE) {
      const std::size_t index = source[e];
      const auto landblock = static_cast<std::uint16_t>(entry.id >> 16);
      const long count = counts[index];
      if (low == 0xFFFF) {
        content = testing::encode_cell_landblock(
            testing::sample_terrain(landblock, count > 0, 1 + static_cast<unsigned>(index) % 5));
      } else {
        const auto info =
            testing::random_landblock_info(rng, entry.id, count, static_cast<long>(index));
        content = testing::encode_landblock_info(info);
      }
      if (pack) content = testing::lzss_compress(content);
    } else {
      content = pack ? packed[source[e]] : plain[source[e]];
    }
    compressed += pack;
    entry.flags = pack ? 1 : 0;
    entry.size = static_cast<std::uint32_t>(content.size());
    const auto blocks = image.allocate(blocks_for(content.size()), rng);
    entry.offset = blocks.front();
    image.write_chain(blocks, content);
  }

  for (auto& node : nodes) {
    if (node.blocks.empty()) node.blocks = image.allocate(blocks_for(kNodeSize), rng);
    node.offset = node.blocks.front();
  }
  std::string bytes(kNodeSize, '\0');
  for (auto& node : nodes) {
    std::fill(bytes.begin(), bytes.end(), '\0');
    for (std::size_t c = 0; c < node.children.size(); ++c) testing::put_u32(bytes, 4 * c, nodes[node.children[c]].offset);
    testing::put_u32(bytes, 248, static_cast<std::uint32_t>(node.own.size()));
    for (std::size_t k = 0; k < node.own.size(); ++k) {
      const Entry& entry = entries[node.own[k]];
      const std::size_t at = 252 + 24 * k;
      testing::put_u32(bytes, at, entry.flags);
      testing::put_u32(bytes, at + 4, entry.id);
      testing::put_u32(bytes, at + 8, entry.offset);
      testing::put_u32(bytes, at + 12, entry.size);
    }
    image.write_chain(node.blocks, bytes);
  }

  std::string& out = image.bytes();
  testing::put_u32(out, 0x140, 0x5442);
  testing::put_u32(out, 0x144, kBlock);
  testing::put_u32(out, 0x148, static_cast<std::uint32_t>(out.size()));
  testing::put_u32(out, 0x14C, 2);
  testing::put_u32(out, 0x160, nodes[root].offset);
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));

  std::ofstream ids(argv[2], std::ios::trunc);
  for (int index = 0; index < landblocks; ++index) {
    const std::uint32_t landblock = static_cast<std::uint32_t>(((index / kSide) << 8) | (index % kSide));
    ids << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
        << ((landblock << 16) | 0xFFFF) << '\n';
  }
  std::fprintf(stderr, "%zu bytes, %zu entries (%zu compressed), %zu directory nodes, depth %d\n",
               out.size(), entries.size(), compressed, nodes.size(), height + 1);
  return file && ids ? 0 : 1;
}
