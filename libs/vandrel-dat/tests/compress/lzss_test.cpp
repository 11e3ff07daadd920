#include "vandrel/dat/compress/lzss.hpp"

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
  for (const auto& c : cases) EXPECT_EQ(decode(c.stored), c.expected);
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

TEST(Lzss, RoundTripsTheBuilderEncoding) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>("abcabcabd"[i % 9] + (i / 700));
  text += std::string(5000, 'q');
  EXPECT_EQ(decode(testing::lzss_compress(text)), text);
  EXPECT_EQ(decode(testing::lzss_compress("")), "");
}

}  // namespace
}  // namespace vandrel::dat
