/*
 * Checks the text decoding helpers. windows-1252 is checked byte by byte against a reference table
 * kept in the source tree. decode_text must pick the encoding from a leading byte-order mark and
 * put U+FFFD in place of malformed UTF-8 and UTF-16; sniff_encoding must report the encoding and
 * the mark length; trim_trailing_nuls must drop trailing NULs. Inputs are written as hex text and
 * turned into bytes by unhex, and expected output is built as UTF-8 with append_utf8.
 */
#include "vandrel/dat/records/text_encoding.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vandrel/dat/io/byte_reader.hpp"

namespace vandrel::dat {
namespace {

// Reads whitespace-separated hex pairs; an empty string gives no bytes, and std::stoul throws on a
// token that is not hex, which fails the test.
std::vector<std::byte> unhex(std::string_view text) {
  std::vector<std::byte> out;
  std::istringstream in{std::string(text)};
  std::string pair;
  while (in >> pair) out.push_back(static_cast<std::byte>(std::stoul(pair, nullptr, 16)));
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(TextEncoding, Windows1252MatchesTheReferenceTable) {
  std::ifstream table(DRAVIK_SOURCE_DIR "/libs/vandrel-dat/tests/data/windows-1252.txt");
  ASSERT_TRUE(table) << "reference table missing";
  // Bytes the table does not list map to the code point of the same number.
  std::vector<char32_t> expected(256);
  for (int b = 0; b < 256; ++b) expected[b] = static_cast<char32_t>(b);
  std::string line;
  int listed = 0;
  while (std::getline(table, line)) {
    // Blank lines and lines starting with # carry no mapping.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string byte_text, code_text;
    fields >> byte_text >> code_text;
    // Each mapping line is a hex byte followed by a hex code point; at() throws if the byte is
    // above 0xFF.
    expected.at(std::stoul(byte_text, nullptr, 16)) =
        static_cast<char32_t>(std::stoul(code_text, nullptr, 16));
    ++listed;
  }
  // Requiring exactly 32 mappings catches a shortened file, which would otherwise fall back to the
  // identity default and pass unnoticed.
  EXPECT_EQ(listed, 32);

  std::string all_bytes, all_expected;
  for (int b = 0; b < 256; ++b) {
    const std::byte one[] = {static_cast<std::byte>(b)};
    // Each byte is decoded alone with the encoding forced, so mark detection plays no part.
    EXPECT_EQ(decode_as(TextEncoding::Windows1252, one), utf8(expected[b])) << "byte " << b;
    all_bytes.push_back(static_cast<char>(b));
    all_expected += utf8(expected[b]);
  }
  // No leading mark: the whole range decodes as windows-1252 in one pass.
  EXPECT_EQ(decode_text(as_bytes(all_bytes)), all_expected);
}

// For UTF-8, "E0 80 AF" gives three replacements because 80 cannot follow E0, so each byte is an
// invalid part of its own; "ED A0 80" (a surrogate) and "F4 90 80 80" (past U+10FFFF) fail in the
// same way. For UTF-16, a high surrogate that is not followed by a low one becomes one U+FFFD, and
// the next unit is still decoded.
TEST(TextEncoding, DecodesWithMarksAndReplacesMalformedInput) {
  const std::string fffd = utf8(0xFFFD);
  const struct {
    const char* bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"41 42 93 94", "AB\u201C\u201D"},
      {"FF FE", ""},
      {"EF BB", "\u00EF\u00BB"},  // too short for a mark
      {"EF BB BF 41 C3 A9", "A\u00E9"},
      {"EF BB BF EF BB BF 41", "\uFEFFA"},  // only the first mark is removed
      // UTF-8: one U+FFFD per maximal invalid subpart.
      {"EF BB BF 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
      {"EF BB BF C0 AF", fffd + fffd},
      {"EF BB BF E0 80 AF", fffd + fffd + fffd},
      {"EF BB BF ED A0 80", fffd + fffd + fffd},
      {"EF BB BF F4 90 80 80", fffd + fffd + fffd + fffd},
      {"EF BB BF F0 9F 98 80 FF", "\U0001F600" + fffd},
      {"EF BB BF 41 E2 82", "A" + fffd},
      // UTF-16LE and UTF-16BE.
      {"FF FE 41 00 3D D8 00 DE", "A\U0001F600"},
      {"FE FF 00 41 D8 3D DE 00", "A\U0001F600"},
      {"FF FE 00 D8 42 00", fffd + "B"},
      {"FE FF D8 00 D8 00 DC 00", fffd + "\U00010000"},
      {"FF FE 00 DC 41 00", fffd + "A"},
      {"FF FE 41 00 42", "A" + fffd},
      {"FE FF 00 41 00", "A" + fffd},
      {"FF FE 00 D8 42", fffd},  // an open surrogate and an odd byte end as one error
      {"FF FE 00 D8", fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(unhex(c.bytes)), c.text) << c.bytes;
}

// A mark counts only when all of its bytes are present: "FE" and "EF BB BE" give windows-1252 with
// nothing to skip, while a byte after a full mark, as in "FF FE 41", does not change the result.
TEST(TextEncoding, SniffsTheMark) {
  const struct {
    const char* bytes;
    TextEncoding encoding;
    std::size_t bom_length;
  } cases[] = {
      {"EF BB BF", TextEncoding::Utf8, 3},       {"FF FE 41", TextEncoding::Utf16Le, 2},
      {"FE FF", TextEncoding::Utf16Be, 2},       {"FE", TextEncoding::Windows1252, 0},
      {"EF BB BE", TextEncoding::Windows1252, 0},
  };
  for (const auto& c : cases) {
    const auto sniffed = sniff_encoding(unhex(c.bytes));
    EXPECT_EQ(sniffed.encoding, c.encoding) << c.bytes;
    EXPECT_EQ(sniffed.bom_length, c.bom_length) << c.bytes;
  }
}

// Only trailing code units that are entirely zero are removed: single bytes for windows-1252 and
// UTF-8, and aligned byte pairs counted from the start for UTF-16.
TEST(TextEncoding, TrimsTrailingNulsAsWholeCharacters) {
  const struct {
    TextEncoding encoding;
    const char* bytes;
    std::size_t kept;
  } cases[] = {
      {TextEncoding::Windows1252, "41 42 00 00", 2},
      {TextEncoding::Windows1252, "00 00 00", 0},
      {TextEncoding::Utf8, "C3 A9 00", 2},
      {TextEncoding::Utf16Le, "41 00 42 00", 4},  // the high byte of B stays
      {TextEncoding::Utf16Le, "41 00 00 00 00 00", 2},
      {TextEncoding::Utf16Be, "00 41 00 42", 4},
      {TextEncoding::Utf16Be, "00 41 00 00", 2},
      {TextEncoding::Utf16Le, "41 00 00", 3},  // a dangling byte is not a code unit
      {TextEncoding::Utf16Le, "00 00", 0},
  };
  for (const auto& c : cases) {
    const auto bytes = unhex(c.bytes);
    EXPECT_EQ(trim_trailing_nuls(c.encoding, bytes).size(), c.kept) << c.bytes;
  }
}

}  // namespace
}  // namespace vandrel::dat
