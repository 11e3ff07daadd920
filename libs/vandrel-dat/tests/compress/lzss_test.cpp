#include "vandrel/dat/compress/lzss.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/testing/dat_builder.hpp"

namespace vandrel::dat {
namespace {

std::string decode(std::string_view stored) {
  auto out = decompress_lrs(as_bytes(stored));
  return {reinterpret_cast<const char*>(out.data()), out.size()};
}

// The same decoding through the fixed buffer, pieces joined.
std::string expand(std::string_view stored) {
  std::string out;
  auto produced = expand_lrs(as_bytes(stored), [&](std::span<const std::byte> piece) {
    EXPECT_LE(piece.size(), kExpansionPiece);
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return DatResult<void>{};
  });
  EXPECT_TRUE(produced);
  if (produced) {
    EXPECT_EQ(*produced, out.size());
  }
  return out;
}

TEST(Lzss, DecodesLiteralsAndOverlappingMatches) {
  // Declared length 9; flag 0x10: three literals, then a match of distance 3, count 6.
  EXPECT_EQ(decode(std::string("\x09\0\0\0\x10" "abc\x03\x04", 10)), "abcabcabc");
}

TEST(Lzss, StopConditionsAreNotErrors) {
  const struct {
    std::string stored;
    std::string expected;
  } cases[] = {
      {"ab", "ab"},                                         // shorter than a length word
      {std::string("\0\0\0\0\0a", 6), ""},                  // declared length 0
      {std::string("\x02\0\0\0\x00" "abcd", 9), "ab"},      // stops at the declared length
      {std::string("\x05\0\0\0\x00" "ab", 7), "ab"},        // stream ends early
      {std::string("\x09\0\0\0\x40" "a\x00\x00", 8), "a"},  // distance 0 stops
      {std::string("\x09\0\0\0\x80\x01\x00" "a", 8), ""},   // a match before any output
      {std::string("\x09\0\0\0\x40" "a\x01", 7), "a"},      // half a match token
      // Distance 5 beyond an output of 1 copies byte 0 until the distance fits.
      {std::string("\x04\0\0\0\x40" "a\x05\x01", 8), "aaaa"},
      // A match running past the declared length is cut short.
      {std::string("\x03\0\0\0\x40" "x\x01\x0F", 8), "xxx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.stored), c.expected);
    EXPECT_EQ(expand(c.stored), c.expected);
    EXPECT_EQ(expanded_length_lrs(as_bytes(c.stored)), c.expected.size());
  }
}

TEST(Lzss, HugeDeclaredLengthReservesOnlyWhatTheStreamCanProduce) {
  // Declares 4 GiB - 1 but holds one group: 8 matches of 17 bytes after one literal.
  std::string stored("\xFF\xFF\xFF\xFF", 4);
  stored += '\x7F';
  stored += 'z';
  for (int i = 0; i < 7; ++i) stored += std::string("\x01\x0F", 2);
  auto out = decompress_lrs(as_bytes(stored));
  EXPECT_EQ(out.size(), 1u + 7 * 17);
  EXPECT_LE(out.capacity(), 8 * (stored.size() - 4));
}

TEST(Lzss, ExpansionThroughTheFixedBufferKeepsMatchesAcrossPieces) {
  // Over a megabyte whose matches reach back across every piece boundary.
  std::mt19937 rng(3);
  std::string text;
  while (text.size() < 1'200'000) {
    if (text.size() > 4096 && rng() % 2) {
      const std::size_t back = 1 + rng() % 4000;
      text += text.substr(text.size() - back, 3 + rng() % 40);
    } else {
      text += static_cast<char>('a' + rng() % 26);
    }
  }
  const std::string stored = testing::lzss_compress(text);
  EXPECT_EQ(expand(stored), text);
  EXPECT_EQ(expand(stored), decode(stored));
  EXPECT_EQ(expanded_length_lrs(as_bytes(stored)), text.size());
}

TEST(Lzss, RoundTripsTheBuilderEncoding) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>("abcabcabd"[i % 9] + (i / 700));
  text += std::string(5000, 'q');
  EXPECT_EQ(decode(testing::lzss_compress(text)), text);
  EXPECT_EQ(decode(testing::lzss_compress("")), "");
}

// The decoder produces bytes in place; this one appends them one at a time,
// exactly as the stream describes.
std::string decode_slowly(std::string_view stored) {
  if (stored.size() < 4) return std::string(stored);
  std::uint32_t declared = 0;
  for (int i = 3; i >= 0; --i) declared = declared << 8 | static_cast<unsigned char>(stored[i]);
  std::string out;
  std::size_t p = 4;
  unsigned flags = 0;
  for (int bits = 0; p < stored.size() && out.size() < declared; flags <<= 1, --bits) {
    if (bits == 0) {
      flags = static_cast<unsigned char>(stored[p++]);
      bits = 8;
    }
    if ((flags & 0x80) == 0) {
      if (p >= stored.size()) break;
      out += stored[p++];
      continue;
    }
    if (p + 1 >= stored.size()) break;
    const unsigned b0 = static_cast<unsigned char>(stored[p]);
    const unsigned b1 = static_cast<unsigned char>(stored[p + 1]);
    const std::size_t distance = b0 + 256 * (b1 >> 4);
    if (distance == 0 || out.empty()) break;
    p += 2;
    for (unsigned k = 0; k < (b1 & 0x0F) + 2 && out.size() < declared; ++k) {
      out += out[distance > out.size() ? 0 : out.size() - distance];
    }
  }
  return out;
}

TEST(Lzss, RandomStreamsDecodeAsTheyDescribe) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string stored;
    const std::uint32_t declared = rng() % 400;
    for (int i = 0; i < 4; ++i) stored += static_cast<char>(declared >> (8 * i));
    const std::size_t length = rng() % 120;
    // Small distances in most tokens, so that matches overlap and reach back.
    for (std::size_t i = 0; i < length; ++i) {
      stored += static_cast<char>(i % 3 == 0 ? rng() : rng() % 24);
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(decode(stored), decode_slowly(stored));
    ASSERT_EQ(expand(stored), decode_slowly(stored));
    ASSERT_EQ(expanded_length_lrs(as_bytes(stored)), decode_slowly(stored).size());
  }
}

}  // namespace
}  // namespace vandrel::dat
