/*
 * Prints a finished JSON document as one line on the shared standard output, or reports the
 * writer's error as the cause of "Failed to write JSON".
 */
#include "io/json_output.hpp"

#include <fmt/format.h>

#include "io/standard_output.hpp"

namespace vandrel::tools {

std::expected<void, Report> print_json_line(common::JsonWriter& w) {
  auto document = w.document();
  if (!document) return std::unexpected(Report("Failed to write JSON", {document.error()}));
  StandardOutput& out = StandardOutput::get();
  out.write(*document);
  out.write("\n");
  return {};
}

}  // namespace vandrel::tools
