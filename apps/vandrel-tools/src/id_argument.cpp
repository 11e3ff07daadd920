/*
 * Turns an id argument into a number with parse_id_auto, and turns a parse failure into a Report
 * carrying its message.
 */
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {

std::expected<std::uint32_t, Report> parse_id_argument(const std::string& text) {
  auto id = parse_id_auto(text);
  if (!id) return std::unexpected(Report(std::string(parse_error_message(id.error()))));
  return *id;
}

}  // namespace vandrel::tools
