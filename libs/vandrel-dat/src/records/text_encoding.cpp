#include "vandrel/dat/records/text_encoding.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace vandrel::dat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// windows-1252 differs from Latin-1 only in 0x80..0x9F; the five bytes the
// code page leaves undefined keep their C1 control.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

std::uint8_t at(std::span<const std::byte> bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

std::string decode_windows_1252(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::byte b : bytes) {
    const auto value = static_cast<std::uint8_t>(b);
    append_utf8(out, value >= 0x80 && value <= 0x9F ? kHighControls[value - 0x80] : value);
  }
  return out;
}

// A byte that does not continue the pending sequence ends it with one U+FFFD
// and is then read again as the start of the next one.
std::string decode_utf8(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto next = next_utf8(bytes);
    append_utf8(out, next.ok ? next.value : kReplacement);
    bytes = bytes.subspan(next.length);
  }
  return out;
}

// An unpaired surrogate and an odd final byte each become U+FFFD; a lead
// surrogate followed by a non-trail unit leaves that unit to be read again.
std::string decode_utf16(std::span<const std::byte> bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  char32_t lead_surrogate = 0;
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const std::uint8_t first = at(bytes, i);
    const std::uint8_t second = at(bytes, i + 1);
    i += 2;
    const char32_t unit = big_endian ? (first << 8 | second) : (second << 8 | first);
    if (lead_surrogate != 0) {
      const char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, kReplacement);
      i -= 2;  // the unit is read again
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // An unfinished unit or surrogate pair at the end is one error, not two.
  if (lead_surrogate != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

SniffedEncoding sniff_encoding(std::span<const std::byte> bytes) {
  if (bytes.size() >= 3 && at(bytes, 0) == 0xEF && at(bytes, 1) == 0xBB && at(bytes, 2) == 0xBF)
    return {TextEncoding::Utf8, 3};
  if (bytes.size() >= 2 && at(bytes, 0) == 0xFE && at(bytes, 1) == 0xFF)
    return {TextEncoding::Utf16Be, 2};
  if (bytes.size() >= 2 && at(bytes, 0) == 0xFF && at(bytes, 1) == 0xFE)
    return {TextEncoding::Utf16Le, 2};
  return {TextEncoding::Windows1252, 0};
}

std::string decode_as(TextEncoding encoding, std::span<const std::byte> bytes) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return decode_utf8(bytes);
    case TextEncoding::Utf16Le:
      return decode_utf16(bytes, false);
    case TextEncoding::Utf16Be:
      return decode_utf16(bytes, true);
    case TextEncoding::Windows1252:
      break;
  }
  return decode_windows_1252(bytes);
}

std::string decode_text(std::span<const std::byte> bytes) {
  const auto sniffed = sniff_encoding(bytes);
  return decode_as(sniffed.encoding, bytes.subspan(sniffed.bom_length));
}

std::span<const std::byte> trim_trailing_nuls(TextEncoding encoding,
                                              std::span<const std::byte> bytes) {
  std::size_t end = bytes.size();
  if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) {
    if (end % 2 != 0) return bytes;
    while (end >= 2 && bytes[end - 1] == std::byte{0} && bytes[end - 2] == std::byte{0}) end -= 2;
  } else {
    while (end > 0 && bytes[end - 1] == std::byte{0}) --end;
  }
  return bytes.first(end);
}

}  // namespace vandrel::dat

