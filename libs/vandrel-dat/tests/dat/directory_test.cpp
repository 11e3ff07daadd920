// The directory walk over hand-laid trees: which ids a tree lists, and how a
// damaged tree fails. (Trees the builder lays out, duplicate ids and the
// entry-count rules are covered beside the database.)
#include "vandrel/dat/dat/directory.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using testing::put_u32;

// Nodes are laid out one after the other behind an empty portal archive, each
// as a single block (link word 0) holding the whole 1716-byte node.
constexpr std::uint32_t kBase = 0x400;
constexpr std::uint32_t kStride = 4 + 1716;
constexpr std::uint32_t at(std::uint32_t node) { return kBase + node * kStride; }
std::string hex(std::uint32_t offset) { return fmt::format("0x{:08X}", offset); }

struct Node {
  std::vector<std::uint32_t> branches;  // file offsets, at(i) for node i
  std::vector<std::uint32_t> ids;       // the entry count is their number
};

std::string lay_out(const std::vector<Node>& nodes) {
  std::string image = testing::DatBuilder::portal().build().image;
  EXPECT_EQ(image.size(), kBase);
  image.resize(at(static_cast<std::uint32_t>(nodes.size())), '\0');
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const std::size_t node = at(i) + 4;
    for (std::size_t j = 0; j < nodes[i].branches.size(); ++j) {
      put_u32(image, node + 4 * j, nodes[i].branches[j]);
    }
    put_u32(image, node + 248, static_cast<std::uint32_t>(nodes[i].ids.size()));
    for (std::size_t k = 0; k < nodes[i].ids.size(); ++k) {
      put_u32(image, node + 252 + 24 * k + 4, nodes[i].ids[k]);
    }
  }
  put_u32(image, 0x160, at(0));
  return image;
}

// A chain of `depth` nodes, each the only child of the one before; the last
// is a leaf listing id 7.
std::vector<Node> chain(std::uint32_t depth) {
  std::vector<Node> nodes;
  for (std::uint32_t i = 0; i + 1 < depth; ++i) nodes.push_back({{at(i + 1)}, {}});
  nodes.push_back({{}, {7}});
  return nodes;
}

std::vector<std::uint32_t> ids(std::uint32_t from, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(from + i);
  return out;
}

TEST(Directory, TreeShapes) {
  const std::string loops = "Corruption detected: directory node at {} is reached twice (from "
                            "node {}); the tree loops";
  const struct {
    const char* shape;
    std::vector<Node> nodes;
    std::vector<std::uint32_t> listed;
    std::string error;
  } cases[] = {
      {"empty leaf", {{{}, {}}}, {}, ""},
      {"single leaf out of order", {{{}, {7, 3, 5}}}, {3, 5, 7}, ""},
      {"single full leaf", {{{}, ids(100, 61)}}, ids(100, 61), ""},
      {"depth 2",
       {{{at(1), at(2), at(3)}, {10, 20}}, {{}, {1, 2}}, {{}, {11, 12}}, {{}, {21, 22}}},
       {1, 2, 10, 11, 12, 20, 21, 22},
       ""},
      {"depth 3",
       {{{at(1), at(2)}, {100}},
        {{at(3), at(4)}, {50}},
        {{}, {150}},
        {{}, {10}},
        {{}, {60}}},
       {10, 50, 60, 100, 150},
       ""},
      {"keys out of order across nodes",
       {{{at(1), at(2)}, {5}}, {{}, {60, 40}}, {{}, {1}}},
       {1, 5, 40, 60},
       ""},
      {"a zero branch between children is skipped",
       {{{at(1), 0, at(2)}, {10, 20}}, {{}, {1}}, {{}, {30}}},
       {1, 10, 20, 30},
       ""},
      {"64 levels", chain(64), {7}, ""},
      {"65 levels",
       chain(65),
       {},
       "Corruption detected: directory nests deeper than 64 levels at node " + hex(at(64))},
      {"a node its own child",
       {{{at(0)}, {1}}},
       {},
       fmt::format(fmt::runtime(loops), hex(at(0)), hex(at(0)))},
      {"a loop two levels down",
       {{{at(1)}, {}}, {{at(2)}, {}}, {{at(1)}, {}}},
       {},
       fmt::format(fmt::runtime(loops), hex(at(1)), hex(at(2)))},
      {"a node reached from two parents",
       {{{at(1), at(2)}, {1}}, {{at(3)}, {}}, {{at(3)}, {}}, {{}, {2}}},
       {},
       fmt::format(fmt::runtime(loops), hex(at(3)), hex(at(2)))},
      {"a node running past the end of the file",
       {{{at(1), at(2) - 100}, {1}}, {{}, {}}},
       {},
       "IO error: failed to fill whole buffer"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    testing::write_file(dir / "x.dat", lay_out(c.nodes));
    auto db = DatDatabase::open(dir / "x.dat");
    if (!c.error.empty()) {
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(db) << db.error().message();
    std::vector<std::uint32_t> listed;
    for (const auto& entry : db->files()) listed.push_back(entry.id);
    EXPECT_EQ(listed, c.listed);
    for (std::uint32_t id : c.listed) EXPECT_NE(db->files().find(id), nullptr) << id;
  }
}

// Nodes lying side by side are read together; one whose chain jumps away
// from its neighbours is still read along its chain.
TEST(Directory, ANodeChainLeavingItsNeighbours) {
  std::string image = lay_out(
      {{{at(1), at(2)}, {100}}, {{}, ids(1, 40)}, {{}, {200}}, {{}, {}}, {{}, {}}});
  // Node 1's first block (1020 bytes of content in blocks of 1024) links to
  // the block at at(4), which holds the rest, entries 32 to 39 among it.
  constexpr std::size_t kFirst = 1020, kRest = 1716 - kFirst;
  const std::size_t rest = at(1) + 4 + kFirst;
  image.replace(at(4) + 4, kRest, image, rest, kRest);
  image.replace(rest, kRest, kRest, '\0');
  put_u32(image, at(1), at(4));
  testing::TempDir dir;
  testing::write_file(dir / "x.dat", image);
  auto db = DatDatabase::open(dir / "x.dat");
  ASSERT_TRUE(db) << db.error().message();
  std::vector<std::uint32_t> listed;
  for (const auto& entry : db->files()) listed.push_back(entry.id);
  std::vector<std::uint32_t> expected = ids(1, 40);
  expected.insert(expected.end(), {100, 200});
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace vandrel::dat
