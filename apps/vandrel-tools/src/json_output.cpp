/*
 * Writes ids as JSON strings and prints each finished JSON document as one line on standard
 * output.
 */
#include "vandrel/tools/json_output.hpp"

#include <fmt/format.h>

#include "vandrel/tools/standard_output.hpp"

namespace vandrel::tools {

void write_json_id(JsonWriter& w, std::uint32_t id) {
  char text[10];
  // Fills exactly the 10 chars: "0x" plus eight uppercase hex digits, so 26 gives "0x0000001A".
  fmt::format_to(text, "0x{:08X}", id);
  w.string(std::string_view(text, sizeof text));
}

// Only a failure to build the document is returned; write failures stay in StandardOutput for main
// to report.
std::expected<void, Report> print_json_line(JsonWriter& w) {
  auto document = w.document();
  if (!document) return std::unexpected(Report("Failed to write JSON", {document.error()}));
  StandardOutput& out = StandardOutput::get();
  out.write(*document);
  out.write("\n");
  return {};
}

}  // namespace vandrel::tools
