#pragma once
// The machine-readable forms of records, shared by every front end that
// prints them: one compact JSON document per record, ids as "0x" and eight
// upper-case hexadecimal digits, text that is not UTF-8 with U+FFFD in its
// place.

#include <cstdint>

#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::dat {

// A compact writer that replaces invalid text.
inline common::JsonWriter compact_json_writer() {
  return common::JsonWriter(common::JsonLayout::Compact, common::InvalidText::Replace);
}

// "0x06000001".
void write_json_id(common::JsonWriter& w, std::uint32_t id);

// One weenie as an object: file_id, wcid, weenie_type, name and icon_id (null
// when absent), then "properties" with one object per kind ("int", "int64",
// "bool", "float", "string", "data_id", "instance_id"), each keyed by the
// decimal key in ascending order.
void write_weenie_json(common::JsonWriter& w, const Weenie& weenie, std::uint32_t file_id);

}  // namespace vandrel::dat
