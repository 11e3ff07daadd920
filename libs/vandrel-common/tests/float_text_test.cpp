/*
 * Tests the float texts: a table of floats with their plain and diagnostic forms, a random sweep
 * comparing write_plain_f32 with std::to_chars in fixed notation below 2^23, and a table of
 * json_f64 texts. Plain drops the ".0" of a whole value, diagnostic keeps it and uses an exponent
 * below 1e-4 or from 1e16.
 */
#include "vandrel/common/float_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>
#include <limits>

#include <gtest/gtest.h>

namespace vandrel::common {
namespace {

struct F32Case {
  float value;
  const char* plain;
  const char* diagnostic;
};

TEST(FloatText, F32Forms) {
  const float inf = std::numeric_limits<float>::infinity();
  const F32Case cases[] = {
      {1.0f, "1", "1.0"},
      {0.5f, "0.5", "0.5"},
      {-0.0f, "-0", "-0.0"},
      {0.0f, "0", "0.0"},
      {1e-7f, "0.0000001", "1e-7"},
      {0.00001f, "0.00001", "1e-5"},
      {0.0001f, "0.0001", "0.0001"},
      {12.5f, "12.5", "12.5"},
      {-3.0f, "-3", "-3.0"},
      {20.25f, "20.25", "20.25"},
      {0.1f, "0.1", "0.1"},
      {2.5e16f, "25000000000000000", "2.5e16"},
      {1e15f, "1000000000000000", "1000000000000000.0"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000",
       "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(),
       "0.000000000000000000000000000000000000000000001", "1e-45"},
      {std::nanf(""), "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_f32(c.value), c.plain) << c.plain;
    EXPECT_EQ(diagnostic_f32(c.value), c.diagnostic) << c.diagnostic;
    // A non-empty string checks that append_plain_f32 keeps what was already there.
    std::string appended = "x:";
    append_plain_f32(appended, c.value);
    EXPECT_EQ(appended, std::string("x:") + c.plain);
  }
}

// Below 2^23 the plain form is the shortest fixed-notation text that reads
// back to the same value, which the standard library also writes.
TEST(FloatText, PlainF32BelowTwoToThe23IsTheShortestFixedText) {
  std::mt19937 rng(23);
  for (int k = 0; k < 1'000'000; ++k) {
    // Bits below 0x4B000000, the pattern of 2^23, cover every non-negative float below 2^23, zero
    // and subnormals included; odd iterations set the sign bit.
    std::uint32_t bits = rng() % 0x4B000000u;  // positive, below 2^23
    if (k % 2 == 1) bits |= 0x80000000u;
    const float value = std::bit_cast<float>(bits);
    char expected[64];
    const auto [end, ec] =
        std::to_chars(expected, expected + sizeof expected, value, std::chars_format::fixed);
    // kPlainF32Max is the room write_plain_f32 needs, more than its text, since it copies fixed
    // 16-byte blocks.
    char written[kPlainF32Max];
    const char* written_end = write_plain_f32(written, value);
    ASSERT_EQ(std::string_view(written, written_end), std::string_view(expected, end)) << bits;
  }
}

// Decimal exponents -5 to 15 stay positional; others take an exponent with a plus sign when
// positive, and non-finite values become null.
TEST(FloatText, JsonF64Forms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {1e15, "1000000000000000.0"},
      {-1.25, "-1.25"},
      {-0.0, "-0.0"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_f64(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace vandrel::common
