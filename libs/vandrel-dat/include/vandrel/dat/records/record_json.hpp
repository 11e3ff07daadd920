#pragma once
// The machine-readable forms of records, shared by every front end that
// prints them: one compact JSON document per record, ids as "0x" and eight
// upper-case hexadecimal digits, text that is not UTF-8 with U+FFFD in its
// place.

#include <cstdint>
#include <functional>
#include <string>

#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/records/record_sink.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::dat {

// A compact writer that replaces invalid text.
inline common::JsonWriter compact_json_writer() {
  return common::JsonWriter(common::JsonLayout::Compact, common::InvalidText::Replace);
}

// One document as a compact JSON line with its line feed, invalid text
// replaced: json_line([&](RecordSink& s) { describe_weenie(s, w, id); }).
std::string json_line(const std::function<void(RecordSink&)>& describe);

// "0x06000001".
void write_json_id(common::JsonWriter& w, std::uint32_t id);

// One weenie as describe_weenie renders it, through a JsonRecordSink.
void write_weenie_json(common::JsonWriter& w, const Weenie& weenie, std::uint32_t file_id);

}  // namespace vandrel::dat
