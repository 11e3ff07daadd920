/*
 * parse_id_auto reads an id as decimal first and, if that fails, as hexadecimal, with or without a
 * 0x prefix. It trims Unicode whitespace, and its failures map to fixed messages through
 * parse_error_message. quote escapes a string as a debug string would, and is_valid_utf8 and
 * trim_unicode check and trim UTF-8 text.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace vandrel::tools {
namespace {

TEST(ParseIdAuto, AcceptsDecimalThenHexadecimal) {
  const struct {
    const char* text;
    std::uint32_t id;
  } cases[] = {
      {"10", 10},       {" 0x10 ", 16},          {"1a", 26},     {"+7", 7},
      {"FFFFFFFF", 4294967295u}, {"0X0000000A", 10}, {"06000001", 6000001},
      {"\t0xA9B40000\n", 0xA9B40000}, {"\u00a00x10\u3000", 16}, {"0x+1f", 31},
  };
  for (const auto& c : cases) {
    auto id = parse_id_auto(c.text);
    ASSERT_TRUE(id.has_value()) << c.text;
    EXPECT_EQ(*id, c.id) << c.text;
  }
}

TEST(ParseIdAuto, ReportsEachFailure) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"0x", "cannot parse integer from empty string"},
      {"", "cannot parse integer from empty string"},
      {"   ", "cannot parse integer from empty string"},
      {"-1", "invalid digit found in string"},
      {"0x-1", "invalid digit found in string"},
      {"0x+", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"4294967296", "number too large to fit in target type"},
      {"0x100000000", "number too large to fit in target type"},
      {"0x1G", "invalid digit found in string"},
      {"1 2", "invalid digit found in string"},
      // The digit check comes before the size check of the same step.
      {"0x10000000g", "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto id = parse_id_auto(c.text);
    ASSERT_FALSE(id.has_value()) << c.text;
    EXPECT_EQ(parse_error_message(id.error()), c.message) << c.text;
  }
}

TEST(Quote, EscapesLikeADebugString) {
  EXPECT_EQ(quote("x"), "\"x\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("l\ni\tn\re\x01"), "\"l\\ni\\tn\\re\\u{1}\"");
  // Valid multi-byte UTF-8 such as é passes through unchanged; a byte that is not valid UTF-8 is
  // written as \xFF.
  EXPECT_EQ(quote("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \\xFF\"");
  EXPECT_EQ(quote(std::string_view("a\0b", 3)), "\"a\\0b\"");
}

TEST(Utf8, ValidatesAndTrims) {
  EXPECT_TRUE(is_valid_utf8("eor/cell \xe2\x82\xac"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  // Encoded surrogates and truncated sequences are rejected, and trimming also removes Unicode
  // spaces such as U+2003 and U+0085.
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));
  EXPECT_EQ(trim_unicode("\u2003 zz \u0085"), "zz");
}

}  // namespace
}  // namespace vandrel::tools
