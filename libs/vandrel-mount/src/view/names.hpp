#pragma once
// The names of the view's files and directories, made from ids and types,
// and read back from a name looked up.

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel::mount {

// The directory of a type: its display label with "/" as "_", or "Type {CODE:X}".
std::string type_dir_name(std::uint32_t code);

// A number in `min_digits`..`max_digits` digits of the base (upper-case hex)
// filling the whole text.
template <class T>
std::optional<T> parse_number(std::string_view text, int base, std::size_t min_digits,
                              std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (base == 16 ? !std::isxdigit(u) || std::islower(u) : !std::isdigit(u)) return std::nullopt;
  }
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal number written as it is shown: no leading zero but for "0".
std::optional<std::uint32_t> parse_decimal(std::string_view text);

}  // namespace vandrel::mount
