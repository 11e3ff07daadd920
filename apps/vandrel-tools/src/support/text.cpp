/*
 * Byte-level text helpers. They check UTF-8 through the library, lower-case ASCII letters only,
 * and append fixed-width upper-case hex.
 */
#include "support/text.hpp"

#include <fmt/format.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/records/text_encoding.hpp"

namespace vandrel::tools {

bool is_valid_utf8(std::string_view bytes) { return !dat::check_utf8(dat::as_bytes(bytes)); }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void append_hex(std::string& out, std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Example: the value 0x1A3 at width 2 takes shifts 4 and 0, which give 'A' then '3'. Higher
  // digits are dropped, and a width of 0 or less appends nothing.
  for (int shift = 4 * (width - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace vandrel::tools
