/*
 * Checks ResourceNamespace, a namespace label held as a 32-byte zero-padded field, in three ways:
 * building one from text, reading one back from stored bytes, and comparing two. make rejects
 * labels that are empty, too long, or contain a NUL. from_bytes also rejects non-zero bytes after
 * the padding starts and invalid UTF-8, each with an exact message. Order follows the stored
 * bytes.
 */
#include "vandrel/dat/vra/resource_namespace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vandrel::dat {
namespace {

// Pads or cuts the text to 32 bytes with NULs, the stored form that from_bytes reads.
std::array<std::byte, 32> field(std::string bytes) {
  bytes.resize(32, '\0');
  std::array<std::byte, 32> out;
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::byte>(bytes[i]);
  return out;
}

std::string error_of(const DatResult<ResourceNamespace>& result) {
  return result ? "ok" : result.error().message();
}

TEST(ResourceNamespace, LabelsFromText) {
  // Sixteen copies of a two-byte UTF-8 sequence fill exactly 32 bytes, so the limit counts bytes,
  // not characters; one more sequence makes 34 bytes and is refused.
  const std::string two_byte_16 = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "\xC3\xA9";
    return s;
  }();
  const struct {
    std::string label;
    std::string expected;
  } cases[] = {
      {"eor/portal", "ok"},
      {std::string(32, 'a'), "ok"},
      {two_byte_16, "ok"},
      {"", "Invalid namespace: namespace label cannot be empty"},
      {std::string(33, 'a'),
       "Invalid namespace: namespace label '" + std::string(33, 'a') + "' exceeds 32 bytes"},
      {two_byte_16 + "\xC3\xA9",
       "Invalid namespace: namespace label '" + two_byte_16 + "\xC3\xA9' exceeds 32 bytes"},
      {std::string("a\0b", 3),
       "Invalid namespace: namespace label '" + std::string("a\0b", 3) + "' contains a NUL byte"},
  };
  for (const auto& c : cases) {
    const auto ns = ResourceNamespace::make(c.label);
    EXPECT_EQ(error_of(ns), c.expected) << c.label;
    if (!ns) continue;
    EXPECT_EQ(ns->as_str(), c.label);
    // The stored form reads back to the same value.
    const auto& bytes = ns->bytes();
    auto again = ResourceNamespace::from_bytes(
        std::span<const std::byte, 32>(reinterpret_cast<const std::byte*>(bytes.data()), 32));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *ns);
  }
}

TEST(ResourceNamespace, LabelsFromStoredBytes) {
  const struct {
    std::string stored;
    std::string expected;
  } cases[] = {
      {"eor/cell", "ok"},
      {"", "Invalid namespace: namespace label cannot be empty"},
      {std::string("ab\0c", 4),
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {std::string("\0x", 2),
       "Invalid namespace: namespace bytes must be zero-padded without embedded trailing data"},
      {"\xFF",
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 bytes "
       "from index 0"},
      {"ab\xE2\x82",
       "Invalid namespace: namespace bytes are not valid UTF-8: incomplete utf-8 byte sequence "
       "from index 2"},
      {"a\xE0\x80\x80",
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 bytes "
       "from index 1"},
      {"\xF0\x9F\x98x",
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 3 bytes "
       "from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(ResourceNamespace::from_bytes(field(c.stored))), c.expected);
  }
}

TEST(ResourceNamespace, OrdersByStoredBytes) {
  // Unwraps without checking, since every label used below is valid.
  auto ns = [](std::string_view label) { return *ResourceNamespace::make(label); };
  EXPECT_LT(ns("eor/cell"), ns("eor/portal"));
  EXPECT_LT(ns("eor/cell"), ns("eor/cell0"));
  // The zero padding after 'a' sorts below 'b', so a prefix comes first; 'Z' sorts below 'a'
  // because its byte is smaller.
  EXPECT_LT(ns("a"), ns("ab"));
  EXPECT_LT(ns("Z"), ns("a"));
  EXPECT_EQ(ns("eor/cell"), ns("eor/cell"));
}

}  // namespace
}  // namespace vandrel::dat
