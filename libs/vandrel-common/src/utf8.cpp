/*
 * Implements strict UTF-8: next_utf8 decodes one sequence or gives the length of its longest
 * invalid prefix, check_utf8 walks the bytes with it to the first error, and append_utf8 encodes a
 * value.
 */
#include "vandrel/common/utf8.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace vandrel::common {

void append_utf8(std::string& out, char32_t c) {
  // The byte count follows the value's range; e.g. U+00E9 gives 0xC3 0xA9.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}


std::string Utf8Error::text() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                       valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

Utf8Sequence next_utf8(std::span<const std::byte> bytes) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t lead = at(0);
  if (lead < 0x80) return {lead, 1, true, false};
  std::size_t width = 0;
  char32_t value = 0;
  // Narrowing the first continuation byte rejects overlong forms after E0 and F0, surrogates after
  // ED and values above U+10FFFF after F4.
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are invalid one-byte sequences.
    return {0, 1, false, false};
  }
  for (std::size_t k = 1; k < width; ++k) {
    // Bytes ending after valid continuation bytes are truncation; k counts those seen, e.g. E2 82
    // at the end gives length 2.
    if (k >= bytes.size()) return {0, k, false, true};
    const std::uint8_t c = at(k);
    const bool in_range = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    // The bad byte is not counted, so it is decoded afresh as the next sequence; e.g. C3 41 gives
    // length 1, then 'A'.
    if (!in_range) return {0, k, false, false};
    value = value << 6 | (c & 0x3F);
  }
  return {value, width, true, false};
}

std::optional<Utf8Error> check_utf8(std::span<const std::byte> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto next = next_utf8(bytes.subspan(i));
    if (next.truncated) return Utf8Error{i, std::nullopt};
    if (!next.ok) return Utf8Error{i, next.length};
    i += next.length;
  }
  return std::nullopt;
}

}  // namespace vandrel::common
