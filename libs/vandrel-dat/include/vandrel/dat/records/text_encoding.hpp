#pragma once
// Text stored in game records: windows-1252 unless a byte-order mark selects
// UTF-8, UTF-16LE or UTF-16BE. Decoding follows the WHATWG Encoding Standard's
// "decode" algorithm with windows-1252 as the fallback: it never fails, and
// malformed input becomes U+FFFD exactly where that standard puts it. The
// result is always valid UTF-8.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "vandrel/common/utf8.hpp"

namespace vandrel::dat {

enum class TextEncoding { Windows1252, Utf8, Utf16Le, Utf16Be };

struct SniffedEncoding {
  TextEncoding encoding;
  std::size_t bom_length;  // bytes of the leading mark, 0 for windows-1252
};

// The encoding selected by a leading mark: EF BB BF is UTF-8, FF FE is
// UTF-16LE, FE FF is UTF-16BE; anything else is windows-1252.
SniffedEncoding sniff_encoding(std::span<const std::byte> bytes);

// Decodes bytes that carry no mark in the given encoding.
std::string decode_as(TextEncoding encoding, std::span<const std::byte> bytes);

// Sniffs the mark, removes it and decodes the rest.
std::string decode_text(std::span<const std::byte> bytes);

// The bytes without their trailing NUL characters, removed whole: zero bytes
// in windows-1252 and UTF-8, zero two-byte code units in UTF-16 (a dangling
// odd byte is not a code unit and stops the removal).
std::span<const std::byte> trim_trailing_nuls(TextEncoding encoding,
                                              std::span<const std::byte> bytes);

// UTF-8 checking and encoding are shared with the writers that know no
// archive.
using common::Utf8Error;
using common::Utf8Sequence;
using common::append_utf8;
using common::check_utf8;
using common::next_utf8;

}  // namespace vandrel::dat
