#pragma once
// Ids as people type them: the standard unsigned 32-bit parse and the
// reading of id text ("0x" hexadecimal, else decimal, else hexadecimal),
// with Unicode white space trimmed.

#include <cstdint>
#include <expected>
#include <string_view>

namespace vandrel::common {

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

}  // namespace vandrel::common
