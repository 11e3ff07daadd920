#pragma once
// Strict UTF-8: validation that says where and why it stops, one decoding
// step at a time, and encoding of a scalar value.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace vandrel::common {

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

}  // namespace vandrel::common
