/*
 * Turns type codes into directory names and reads decimal names back, accepting only the form the
 * view itself prints.
 */
#include "names.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vandrel/dat/dat/file_type.hpp"

namespace vandrel::mount {

std::string type_dir_name(std::uint32_t code) {
  const auto type = dat::file_type_from_code(code);
  if (!type) return fmt::format("Type {:X}", code);
  std::string name(dat::label(*type));
  // A "/" in the label would split one directory into two, so it becomes "_".
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  const auto value = parse_number<std::uint32_t>(text, 10, 1, 10);
  // One to ten digits, with a leading zero refused, so "007" names nothing. A ten-digit value past
  // the uint32 range, such as "9999999999", fails in from_chars.
  if (!value || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  return value;
}

}  // namespace vandrel::mount
