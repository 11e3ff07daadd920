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

// Where strict UTF-8 validation stops: the length of the valid prefix, and
// the length of the invalid sequence found there, or none when the input ends
// inside a sequence that could still have been completed.
struct Utf8Error {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
  // "invalid utf-8 sequence of 1 bytes from index 0", or
  // "incomplete utf-8 byte sequence from index 3".
  std::string text() const;
};

// One step of UTF-8 decoding at the start of non-empty bytes.
struct Utf8Sequence {
  char32_t value = 0;      // the scalar value, when ok
  std::size_t length = 0;  // the sequence's bytes, or those of its longest
                           // invalid prefix (at least 1)
  bool ok = false;
  bool truncated = false;  // the bytes end inside a sequence that could still
                           // have been completed (length is all of them)
};
Utf8Sequence next_utf8(std::span<const std::byte> bytes);

// The first UTF-8 error in the bytes, or none when they are valid.
std::optional<Utf8Error> check_utf8(std::span<const std::byte> bytes);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vandrel::dat
