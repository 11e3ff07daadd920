/*
 * Sends typed record values from describe functions into a JSON writer through a RecordSink.
 * JsonRecordSink writes non-finite floats as null, and writes ids and landblocks as zero-padded
 * uppercase hex strings. json_line renders one description as a single newline-terminated line.
 */
#include "vandrel/dat/records/record_json.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/dat/records/record_documents.hpp"

namespace vandrel::dat {

void RecordSink::numbered_key(std::uint64_t number) {
  // Twenty characters hold the longest u64, 18446744073709551615, so format_to cannot run past the
  // buffer.
  char text[20];
  const auto end = fmt::format_to(text, "{}", number);
  key(std::string_view(text, static_cast<std::size_t>(end - text)));
}

void JsonRecordSink::real32(float value) {
  if (!std::isfinite(value)) return w_.null();
  char text[common::kPlainF32Max];
  const char* end = common::write_plain_f32(text, value);
  w_.number_text(std::string_view(text, static_cast<std::size_t>(end - text)));
}

void JsonRecordSink::id(std::uint32_t value) { write_json_id(w_, value); }

void JsonRecordSink::landblock(std::uint16_t value) {
  char text[6];
  fmt::format_to(text, "0x{:04X}", value);
  // The four hex digits are zero-padded, so all six bytes are always written, e.g. 0x1A2B, and no
  // terminator is needed.
  w_.string(std::string_view(text, sizeof text));
}

std::string json_line(const std::function<void(RecordSink&)>& describe) {
  common::JsonWriter w = compact_json_writer();
  JsonRecordSink sink(w);
  describe(sink);
  // A compact writer that replaces invalid text fails only on tokens that
  // make no document, which no describe function gives.
  std::string line = std::move(w).finish().value_or(std::string());
  line.push_back('\n');
  return line;
}

void write_json_id(common::JsonWriter& w, std::uint32_t id) {
  char text[10];
  // Likewise the id is always ten characters, e.g. 42 gives 0x0000002A.
  fmt::format_to(text, "0x{:08X}", id);
  w.string(std::string_view(text, sizeof text));
}

void write_weenie_json(common::JsonWriter& w, const Weenie& weenie, std::uint32_t file_id) {
  JsonRecordSink sink(w);
  describe_weenie(sink, weenie, file_id);
}

}  // namespace vandrel::dat
