#pragma once
// The machine-readable forms of the inspection commands: one compact JSON
// document per line on standard output, ids as "0x" and eight upper-case
// hexadecimal digits, text that is not UTF-8 with U+FFFD in its place.

#include <cstdint>
#include <expected>

#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "support/report.hpp"

namespace vandrel::tools {

// Prints the writer's finished document and a line feed through the same
// standard output as the text forms' lines.
std::expected<void, Report> print_json_line(common::JsonWriter& w);

}  // namespace vandrel::tools
