/*
 * Parses unsigned 32-bit integers in a chosen base, and ids that may be decimal, hexadecimal or
 * 0x-prefixed once Unicode whitespace is trimmed from both ends. parse_id_auto trims with
 * trim_unicode and hands the rest to parse_u32, which reports empty input, bad digits and overflow
 * as IntParseError values; parse_error_message gives each its text. Trimming decodes characters
 * through next_utf8, so invalid UTF-8 at either end stops the trim instead of being removed.
 */
#include "vandrel/common/id_text.hpp"

#include <span>

#include "vandrel/common/utf8.hpp"

namespace vandrel::common {
namespace {

int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  // Letters of either case count as digits 10 to 35; a digit at or above the base, such as 'a' in
  // base 10, gives -1.
  return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// Decodes one UTF-8 character at the start of text; returns its length, or 0
// when the bytes there are not a valid sequence.
std::size_t decode_utf8(std::string_view text, char32_t& out) {
  if (text.empty()) return 0;
  const auto next = next_utf8(std::as_bytes(std::span(text.data(), text.size())));
  if (!next.ok) return 0;
  out = next.value;
  return next.length;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view parse_error_message(IntParseError error) {
  switch (error) {
    case IntParseError::Empty:
      return "cannot parse integer from empty string";
    case IntParseError::InvalidDigit:
      return "invalid digit found in string";
    case IntParseError::TooLarge:
      return "number too large to fit in target type";
  }
  return {};
}

std::expected<std::uint32_t, IntParseError> parse_u32(std::string_view text, unsigned base) {
  if (text.empty()) return std::unexpected(IntParseError::Empty);
  if (text[0] == '+') {
    text.remove_prefix(1);
    // A lone "+" is reported as an invalid digit, not as an empty string.
    if (text.empty()) return std::unexpected(IntParseError::InvalidDigit);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t scaled = value * base;
    int digit = digit_value(c, base);
    // A character that is not a digit is reported before the size.
    if (digit < 0) return std::unexpected(IntParseError::InvalidDigit);
    value = scaled + static_cast<unsigned>(digit);
    // On entry to each step value is at most 2^32-1, so value*base cannot wrap 64 bits; e.g.
    // "4294967296" in base 10 reaches 4294967296 at its last digit and gives TooLarge.
    if (scaled > UINT32_MAX || value > UINT32_MAX) {
      return std::unexpected(IntParseError::TooLarge);
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint32_t, IntParseError> parse_id_auto(std::string_view text) {
  text = trim_unicode(text);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return parse_u32(text.substr(2), 16);
  }
  // Decimal is tried first, so "10" is ten; only text that fails as decimal, such as "1a" (26) or
  // "ff", is read as hexadecimal.
  if (auto decimal = parse_u32(text, 10)) return decimal;
  return parse_u32(text, 16);
}

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    char32_t c;
    std::size_t n = decode_utf8(text, c);
    if (n == 0 || !is_unicode_space(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Find the start of the last character.
    std::size_t start = text.size() - 1;
    // Steps back over at most three continuation bytes (10xxxxxx), so start lands on the lead byte
    // of a sequence of up to four bytes.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4) {
      --start;
    }
    char32_t c;
    std::size_t n = decode_utf8(text.substr(start), c);
    // Requiring the decoded sequence to end exactly at the text's end stops the trim at a
    // truncated or stray trailing byte instead of removing it.
    if (n != text.size() - start || !is_unicode_space(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace vandrel::common
