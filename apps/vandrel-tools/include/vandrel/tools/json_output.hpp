#pragma once
// The machine-readable forms of the inspection commands: one compact JSON
// document per line on standard output, ids as "0x" and eight upper-case
// hexadecimal digits, text that is not UTF-8 with U+FFFD in its place.

#include <cstdint>
#include <expected>

#include "vandrel/tools/json_writer.hpp"
#include "vandrel/tools/report.hpp"

namespace vandrel::tools {

// A compact writer that replaces invalid text.
inline JsonWriter script_json_writer() {
  return JsonWriter(JsonLayout::Compact, InvalidText::Replace);
}

// "0x06000001".
void write_json_id(JsonWriter& w, std::uint32_t id);

// Prints the writer's finished document and a line feed through the same
// standard output as the text forms' lines.
std::expected<void, Report> print_json_line(JsonWriter& w);

}  // namespace vandrel::tools
