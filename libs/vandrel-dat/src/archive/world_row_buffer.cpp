/*
 * Holds the JSON helpers behind RowBuffer's JSON mode and append_world_row_json: the column keys
 * of each table, quoted hexadecimal ids and the JSON of a single value. A row is written by
 * appending each column's key from json_keys followed by append_json_value for that column, and
 * the first key carries the opening brace.
 */
#include "world_row_buffer.hpp"

#include <algorithm>

#include "vandrel/common/json_writer.hpp"

namespace vandrel::dat::detail {

// Each column's key as a row writes it, `{"name":` for the first and
// `,"name":` for the others, made once per table.
const std::vector<std::string>& json_keys(WorldTable table) {
  // Built for every WorldTable on the first call. A function-local static is initialised only
  // once, even when several workers reach it at the same time. Columns a and b give `{"a":` and
  // `,"b":`.
  static const auto keys = [] {
    std::array<std::vector<std::string>, kWorldTableCount> all;
    for (std::size_t t = 0; t < all.size(); ++t) {
      const auto columns = world_table(static_cast<WorldTable>(t)).columns;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        all[t].push_back(fmt::format("{}\"{}\":", i == 0 ? '{' : ',', columns[i].name));
      }
    }
    return all;
  }();
  return keys[static_cast<std::size_t>(table)];
}


// "0x" and the low `width` hexadecimal digits, in quotes.
void append_quoted_hex(std::string& out, std::uint64_t v, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The quote and 0x fill the first three places. Thirteen places leave room for up to nine digits
  // and the closing quote; the callers ask for 8 or 4.
  char text[13] = {'"', '0', 'x'};
  // Digit k takes nibble width-1-k, most significant first, and digits above `width` are dropped:
  // 0x12345 with width 4 gives "0x2345".
  for (int k = 0; k < width; ++k) text[3 + k] = kDigits[(v >> (4 * (width - 1 - k))) & 0xF];
  text[3 + width] = '"';
  out.append(text, static_cast<std::size_t>(4 + width));
}

// One value as the JSON of its column's kind.
void append_json_value(std::string& out, WorldColumnKind kind, const WorldValue& value) {
  const auto hex = [&out](std::uint64_t v, int width) { append_quoted_hex(out, v, width); };
  if (std::holds_alternative<std::monostate>(value)) {
    out += "null";
    return;
  }
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    // Components text, such as spell_value's bracketed list, is already JSON and goes in unquoted.
    if (kind == WorldColumnKind::Components) {
      out += *text;
      return;
    }
    // Printable ASCII without a quote or backslash needs no escaping, so this common case bypasses
    // the writer.
    const bool plain = std::ranges::all_of(*text, [](char c) {
      return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
      out += '"';
      out += *text;
      out += '"';
    } else {
      // Other text goes through a compact JsonWriter that escapes it and replaces invalid text.
      common::JsonWriter w(common::JsonLayout::Compact, common::InvalidText::Replace);
      w.string(*text);
      if (auto document = w.document()) out += *document;
    }
    return;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    // Float32 columns are narrowed to float before they are printed.
    if (kind == WorldColumnKind::Float32) {
      common::append_plain_f32(out, static_cast<float>(*real));
    } else {
      out += common::json_f64(*real);
    }
    return;
  }
  const std::int64_t number = std::get<std::int64_t>(value);
  // Id prints the low 32 bits as eight hex digits and Landblock the low 16 bits as four. Boolean
  // prints any non-zero value as true, and every other kind prints as plain decimal.
  switch (kind) {
    case WorldColumnKind::Id: hex(static_cast<std::uint32_t>(number), 8); break;
    case WorldColumnKind::Landblock: hex(static_cast<std::uint16_t>(number), 4); break;
    case WorldColumnKind::Boolean: out += number != 0 ? "true" : "false"; break;
    default: {
      const fmt::format_int digits(number);
      out.append(digits.data(), digits.size());
      break;
    }
  }
}

}  // namespace vandrel::dat::detail
