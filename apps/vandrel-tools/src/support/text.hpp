#pragma once
// Text helpers of the front end: integer parsing, trimming and quoting.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vandrel/common/id_text.hpp"
#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::tools {

// The id text parsing the libraries share (vandrel/common/id_text.hpp).
using common::IntParseError;
using common::parse_error_message;
using common::parse_id_auto;
using common::parse_u32;
using common::trim_unicode;

bool is_valid_utf8(std::string_view bytes);

// The text with its ASCII letters lower-cased; other bytes stay as they are.
std::string ascii_lowercase(std::string_view text);

// Text or path bytes quoted for a message, as the library quotes them.
using dat::quote;

// Appends the low `width` hexadecimal digits of a value, upper case, as
// "{:0<width>X}" would for a value that fits: for lines written by the million.
void append_hex(std::string& out, std::uint32_t value, int width);

}  // namespace vandrel::tools
