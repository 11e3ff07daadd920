#include "vandrel/dat/dat/block_chain.hpp"

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

constexpr std::uint32_t kBlock = 16;  // 12 bytes of content per block
constexpr std::size_t kBlocks = 12;

// An image of kBlocks blocks whose content bytes count up from 1 along the
// chain through the given block numbers; bytes outside the chain are 0xEE.
std::string image_with_chain(const std::vector<std::uint32_t>& chain) {
  std::string image(kBlocks * kBlock, '\xEE');
  unsigned char next = 1;
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const std::uint32_t at = chain[k] * kBlock;
    testing::put_u32(image, at, k + 1 < chain.size() ? chain[k + 1] * kBlock : 0);
    for (std::uint32_t i = 4; i < kBlock; ++i) image[at + i] = static_cast<char>(next++);
  }
  return image;
}

// What a block-by-block walk gathers: the content along the chain, then
// whatever follows the last block's content.
std::string expected(const std::string& image, const std::vector<std::uint32_t>& chain,
                     std::size_t length) {
  std::string out;
  for (std::size_t k = 0; k < chain.size() && out.size() < length; ++k) {
    const std::size_t take = std::min<std::size_t>(kBlock - 4, length - out.size());
    out += image.substr(chain[k] * kBlock + 4, take);
    if (k + 1 == chain.size() && out.size() < length) {
      out += image.substr(chain[k] * kBlock + kBlock, length - out.size());
    }
  }
  return out;
}

TEST(BlockChainTest, ReadsEveryLengthAlongConsecutiveJumpingAndBackwardChains) {
  const std::vector<std::vector<std::uint32_t>> chains = {
      {1, 2, 3, 4},        // consecutive
      {1, 2, 7, 8, 3},     // jumps forward, then back
      {6, 7, 1, 2},        // tail stored before the head
      {9, 10, 11},         // ends with the file
      {5},                 // a single block whose content runs on
  };
  testing::TempDir dir;
  for (const auto& chain : chains) {
    const std::string image = image_with_chain(chain);
    testing::write_file(dir / "c.bin", image);
    auto file = File::open_read(dir / "c.bin");
    ASSERT_TRUE(file);
    const BlockChainReader reader(*file, kBlock, image.size());
    const std::size_t in_file = image.size() - chain.back() * kBlock - 4 + (chain.size() - 1) * 12;
    for (std::size_t length = 0; length <= in_file + 3; ++length) {
      auto got = reader.read(chain.front() * kBlock, static_cast<std::uint32_t>(length));
      SCOPED_TRACE(::testing::Message() << "chain at block " << chain.front() << ", length " << length);
      if (length > in_file) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "IO error: failed to fill whole buffer");
        continue;
      }
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data()), got->size()),
                expected(image, chain, length));
    }
  }
}

TEST(BlockChainTest, ErrorsOfDamagedChains) {
  testing::TempDir dir;
  std::string image = image_with_chain({1, 2});
  testing::put_u32(image, 2 * kBlock, 2 * kBlock);  // the second block links to itself
  testing::put_u32(image, 4 * kBlock, 0x7FFFFF00);  // a link far past the end
  testing::write_file(dir / "d.bin", image);
  auto file = File::open_read(dir / "d.bin");
  ASSERT_TRUE(file);
  struct Case {
    std::uint32_t block_size, offset, length;
    std::string message;
  };
  const Case cases[] = {
      {kBlock, kBlock, 150, ""},  // a loop is served until the length is reached
      {kBlock, 4 * kBlock, 20, "IO error: failed to fill whole buffer"},
      {kBlock, kBlock, static_cast<std::uint32_t>(image.size() + 1), "IO error: failed to fill whole buffer"},
      {kBlock, static_cast<std::uint32_t>(image.size()), 1, "IO error: failed to fill whole buffer"},
      {4, 4 * kBlock, 8, "Corruption detected: block size 4 leaves no room for data in the chain at 0x00000040"},
  };
  for (const Case& c : cases) {
    auto got = BlockChainReader(*file, c.block_size, image.size()).read(c.offset, c.length);
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), c.length);
    } else {
      ASSERT_FALSE(got) << c.offset;
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vandrel::dat
