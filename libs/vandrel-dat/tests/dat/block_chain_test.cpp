#include "vandrel/dat/dat/block_chain.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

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

// The chain read in pieces, put together: the same bytes and errors as read().
DatResult<std::vector<std::byte>> read_in_pieces(const BlockChainReader& reader,
                                                 std::uint32_t offset, std::uint32_t length) {
  std::vector<std::byte> out;
  auto read = reader.read_pieces(offset, length, [&](std::span<const std::byte> piece) {
    EXPECT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), kExpansionPiece);
    out.insert(out.end(), piece.begin(), piece.end());
    return DatResult<void>{};
  });
  if (!read) return std::unexpected(read.error());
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
      auto pieces = read_in_pieces(reader, chain.front() * kBlock, static_cast<std::uint32_t>(length));
      ASSERT_EQ(pieces.has_value(), got.has_value());
      if (got) {
        EXPECT_EQ(*pieces, *got);
      }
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
    auto pieces =
        read_in_pieces(BlockChainReader(*file, c.block_size, image.size()), c.offset, c.length);
    ASSERT_EQ(pieces.has_value(), got.has_value()) << c.offset;
    if (!got) {
      EXPECT_EQ(pieces.error().message(), c.message);
    }
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), c.length);
    } else {
      ASSERT_FALSE(got) << c.offset;
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

// What a read of the chain gives: its bytes, or the error's text.
std::string outcome(const DatResult<void>& got, const std::vector<std::byte>& out) {
  if (!got) return "error: " + got.error().message();
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Chains as a file lays them out one after another, some of them damaged.
struct ChainsImage {
  std::string image;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chains;  // offset, length
};

ChainsImage chains_image() {
  constexpr std::size_t kCount = 40;
  ChainsImage out{std::string(kCount * kBlock, '\xEE'), {}};
  unsigned char next = 1;
  const auto add = [&](std::vector<std::uint32_t> blocks, std::uint32_t length) {
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const std::uint32_t at = blocks[k] * kBlock;
      testing::put_u32(out.image, at, k + 1 < blocks.size() ? blocks[k + 1] * kBlock : 0);
      for (std::uint32_t i = 4; i < kBlock; ++i) out.image[at + i] = static_cast<char>(next++);
    }
    out.chains.emplace_back(blocks.front() * kBlock, length);
  };
  add({1, 2, 3}, 30);
  add({4}, 12);
  add({5, 6}, 13);               // its last block's content runs into the next chain
  add({7, 30, 8}, 36);           // a block stored far away
  add({9, 10, 11, 12, 13}, 60);  // longer than the small windows
  add({14, 15}, 24);
  add({16, 17}, 24);
  testing::put_u32(out.image, 16 * kBlock, 0x7FFFFF00);  // a link far past the end
  add({18, 19}, 24);
  testing::put_u32(out.image, 19 * kBlock, 18 * kBlock);  // a loop served to the length
  out.chains.back().second = 100;
  add({20, 21}, 24);
  add({22, 23}, 24);
  add({38, 39}, 30);  // runs past the end of the file
  return out;
}

// The chains image written to a file and opened.
class ChainReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir / "c.bin", built.image);
    auto opened = File::open_read(dir / "c.bin");
    ASSERT_TRUE(opened);
    file = std::make_unique<File>(std::move(*opened));
  }
  const ChainsImage built = chains_image();
  testing::TempDir dir;
  std::unique_ptr<File> file;
  const std::uint64_t len = built.image.size();
};

TEST_F(ChainReadAheadTest, ServesWhatTheBlockReaderGivesInAnyOrderAndWindow) {
  std::vector<std::size_t> in_file(built.chains.size());
  for (std::size_t i = 0; i < in_file.size(); ++i) in_file[i] = i;
  std::vector<std::size_t> shuffled = in_file;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::size_t> twice = in_file;
  twice.insert(twice.end(), in_file.rbegin(), in_file.rend());
  twice.insert(twice.end(), in_file.begin(), in_file.end());
  const std::vector<std::vector<std::size_t>> orders = {in_file, shuffled, twice};

  for (const std::size_t max_window : {std::size_t{3 * kBlock}, std::size_t{5 * kBlock + 8},
                                       std::size_t{1} << 20}) {
    for (const auto& order : orders) {
      ChainReadAhead ahead(max_window);
      for (const std::size_t i : order) {
        const auto [offset, length] = built.chains[i];
        SCOPED_TRACE(::testing::Message() << "window " << max_window << ", chain at " << offset);
        std::vector<std::byte> want(length), got(length);
        const auto plain = BlockChainReader(*file, kBlock, len).read_into(offset, want);
        EXPECT_EQ(outcome(ahead.read_into(*file, kBlock, len, offset, got), got),
                  outcome(plain, want));
      }
    }
  }
}

TEST_F(ChainReadAheadTest, APassIsServedFromWindowsAndThreadsShareTheReader) {
  const auto read = [&](ChainReadAhead& ahead, std::size_t i) {
    std::vector<std::byte> out(built.chains[i].second);
    auto got = ahead.read_into(*file, kBlock, len, built.chains[i].first, out);
    return outcome(got, out);
  };
  std::vector<std::string> want;
  ChainReadAhead ahead;
  for (std::size_t i = 0; i < built.chains.size(); ++i) want.push_back(read(ahead, i));

  // A pass over the first chains reads what follows them in one window:
  // bytes changed on disk afterwards are not seen until the pass leaves it.
  ChainReadAhead pass;
  EXPECT_EQ(read(pass, 0), want[0]);
  EXPECT_EQ(read(pass, 1), want[1]);
  std::string changed = built.image;
  changed[built.chains[5].first + 4] ^= 0x55;
  testing::write_file(dir / "c.bin", changed);
  EXPECT_EQ(read(pass, 5), want[5]);
  testing::write_file(dir / "c.bin", built.image);

  // Threads reading every chain through one reader get what one thread does.
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> seen(4);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < built.chains.size(); ++i) seen[t].push_back(read(ahead, i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& got : seen) {
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k % want.size()]);
  }
}

}  // namespace
}  // namespace vandrel::dat
