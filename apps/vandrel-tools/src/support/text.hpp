#pragma once
// Text helpers of the front end: integer parsing, trimming and quoting.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::tools {

enum class IntParseError { Empty, InvalidDigit, TooLarge };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::string_view parse_error_message(IntParseError error);

// The standard unsigned 32-bit parse: an optional single "+", then one or
// more digits of the base and nothing else.
std::expected<std::uint32_t, IntParseError> parse_u32(std::string_view text, unsigned base);

// Turns typed id text into a file id: blanks trimmed, "0x"/"0X" means
// hexadecimal, otherwise decimal first and hexadecimal if decimal fails.
std::expected<std::uint32_t, IntParseError> parse_id_auto(std::string_view text);

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The text with its ASCII letters lower-cased; other bytes stay as they are.
std::string ascii_lowercase(std::string_view text);

// Text or path bytes quoted for a message, as the library quotes them.
using dat::quote;

// Appends the low `width` hexadecimal digits of a value, upper case, as
// "{:0<width>X}" would for a value that fits: for lines written by the million.
void append_hex(std::string& out, std::uint32_t value, int width);

}  // namespace vandrel::tools
