/*
 * Encodes weenie records and weenie tables for tests. WeenieBuilder collects properties into seven
 * sections by kind, each kept in the order added. append_to writes a fixed header, then each
 * section as a 16-bit count and its key/value pairs, in enum order. WeenieTableBuilder writes its
 * table id and record count, then each key followed by that weenie's body.
 */
#include "vandrel/testing/weenie_builder.hpp"

#include "vandrel/testing/dat_builder.hpp"

namespace vandrel::testing {
namespace {

// The enumerator order is the order in which the sections are written.
enum Section { kInts, kInt64s, kBools, kFloats, kStrings, kDataIds, kInstanceIds };

std::string u32_bytes(std::uint32_t value) {
  std::string out;
  append_u32(out, value);
  return out;
}

}  // namespace

void append_pstring(std::string& out, std::string_view bytes, bool long_length) {
  // Lengths of 0xFFFF or more, or any length when long_length is set, use the 0xFFFF marker
  // followed by a 32-bit length.
  if (long_length || bytes.size() >= 0xFFFF) {
    append_u16(out, 0xFFFF);
    append_u32(out, static_cast<std::uint32_t>(bytes.size()));
  } else {
    append_u16(out, static_cast<std::uint16_t>(bytes.size()));
  }
  out.append(bytes);
  // Pads so the whole output, not just the string, reaches a multiple of 4: with out at 8 bytes,
  // "abc" adds 2 + 3 bytes and then 3 zeros, ending at 16.
  out.append((4 - out.size() % 4) % 4, '\0');
}

WeenieBuilder& WeenieBuilder::add_int(std::uint32_t key, std::int32_t value) {
  // Negative values are stored as their two's-complement bits.
  sections_[kInts].emplace_back(key, u32_bytes(static_cast<std::uint32_t>(value)));
  return *this;
}
WeenieBuilder& WeenieBuilder::add_int64(std::uint32_t key, std::int64_t value) {
  std::string bytes;
  append_u64(bytes, static_cast<std::uint64_t>(value));
  sections_[kInt64s].emplace_back(key, bytes);
  return *this;
}
WeenieBuilder& WeenieBuilder::add_bool(std::uint32_t key, std::uint8_t byte) {
  // A bool takes a single byte, so the fields after it need not be aligned.
  sections_[kBools].emplace_back(key, std::string(1, static_cast<char>(byte)));
  return *this;
}
WeenieBuilder& WeenieBuilder::add_float(std::uint32_t key, double value) {
  std::string bytes;
  append_f64(bytes, value);
  sections_[kFloats].emplace_back(key, bytes);
  return *this;
}
WeenieBuilder& WeenieBuilder::add_string(std::uint32_t key, std::string_view bytes) {
  sections_[kStrings].emplace_back(key, std::string(bytes));
  return *this;
}
WeenieBuilder& WeenieBuilder::add_did(std::uint32_t key, std::uint32_t value) {
  sections_[kDataIds].emplace_back(key, u32_bytes(value));
  return *this;
}
WeenieBuilder& WeenieBuilder::add_iid(std::uint32_t key, std::uint32_t value) {
  sections_[kInstanceIds].emplace_back(key, u32_bytes(value));
  return *this;
}

void WeenieBuilder::append_to(std::string& out) const {
  append_u32(out, wcid_);
  append_u32(out, weenie_type_);
  // A zero word follows the class id and the type.
  append_u32(out, 0);
  for (int section = kInts; section <= kInstanceIds; ++section) {
    // Section counts are 16 bits, and an empty section writes just its zero count.
    append_u16(out, static_cast<std::uint16_t>(sections_[section].size()));
    for (const auto& [key, value] : sections_[section]) {
      append_u32(out, key);
      if (section == kStrings) {
        // Strings are the only values stored length-prefixed and padded; the others are appended
        // as already encoded.
        append_pstring(out, value);
      } else {
        out += value;
      }
    }
  }
}

std::string WeenieBuilder::build() const {
  std::string out;
  append_to(out);
  return out;
}

WeenieTableBuilder& WeenieTableBuilder::add(std::uint32_t key, WeenieBuilder weenie) {
  records_.emplace_back(key, std::move(weenie));
  return *this;
}

std::string WeenieTableBuilder::build() const {
  std::string out;
  append_u32(out, table_id_);
  append_u16(out, static_cast<std::uint16_t>(records_.size()));
  // A zero 16-bit word follows the 16-bit record count.
  append_u16(out, 0);
  // Records go out in the order added, and a repeated key is written twice.
  for (const auto& [key, weenie] : records_) {
    append_u32(out, key);
    weenie.append_to(out);
  }
  return out;
}

}  // namespace vandrel::testing
