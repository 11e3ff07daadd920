#pragma once
// Builds weenie records and weenie table files byte for byte. Property pairs
// are written in the order they were added, duplicates and unrecognised keys
// included, so tests can exercise the apply order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel::testing {

// Appends a length-prefixed string: a u16 length (0xFFFF and a u32 length
// when the text needs it or long_length is set), the bytes, then zero bytes
// up to the next multiple of 4 of out's size (out holds the whole buffer).
void append_pstring(std::string& out, std::string_view bytes, bool long_length = false);

class WeenieBuilder {
 public:
  WeenieBuilder(std::uint32_t wcid, std::uint32_t weenie_type)
      : wcid_(wcid), weenie_type_(weenie_type) {}

  WeenieBuilder& add_int(std::uint32_t key, std::int32_t value);
  WeenieBuilder& add_int64(std::uint32_t key, std::int64_t value);
  WeenieBuilder& add_bool(std::uint32_t key, std::uint8_t byte);
  WeenieBuilder& add_float(std::uint32_t key, double value);
  // The string's bytes are stored as given (windows-1252, or a marked encoding).
  WeenieBuilder& add_string(std::uint32_t key, std::string_view bytes);
  WeenieBuilder& add_did(std::uint32_t key, std::uint32_t value);
  WeenieBuilder& add_iid(std::uint32_t key, std::uint32_t value);
  WeenieBuilder& name(std::string_view bytes) { return add_string(1, bytes); }
  WeenieBuilder& icon(std::uint32_t id) { return add_did(8, id); }

  // Appends the record to a buffer that starts where the decoder's does
  // (string padding is counted from the buffer's start).
  void append_to(std::string& out) const;
  std::string build() const;

 private:
  using Pairs = std::vector<std::pair<std::uint32_t, std::string>>;
  std::uint32_t wcid_;
  std::uint32_t weenie_type_;
  // Encoded values of the ints, int64s, bools, floats, strings (raw bytes),
  // data ids and instance ids sections.
  Pairs sections_[7];
};

class WeenieTableBuilder {
 public:
  explicit WeenieTableBuilder(std::uint32_t table_id) : table_id_(table_id) {}

  WeenieTableBuilder& add(std::uint32_t key, WeenieBuilder weenie);
  std::string build() const;

 private:
  std::uint32_t table_id_;
  std::vector<std::pair<std::uint32_t, WeenieBuilder>> records_;
};

}  // namespace vandrel::testing
