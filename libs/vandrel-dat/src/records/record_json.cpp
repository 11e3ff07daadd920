#include "vandrel/dat/records/record_json.hpp"

#include <string_view>

#include <fmt/format.h>

namespace vandrel::dat {
namespace {

// One property map as a JSON object keyed by the decimal key numbers, in
// ascending key order (the maps' own order).
template <class Map, class WriteValue>
void write_property_map(common::JsonWriter& w, const char* name, const Map& map,
                        WriteValue write_value) {
  w.key(name);
  w.begin_object();
  for (const auto& [key, value] : map) {
    char text[10];
    const auto end = fmt::format_to(text, "{}", key.repr());
    w.key(std::string_view(text, static_cast<std::size_t>(end - text)));
    write_value(value);
  }
  w.end_object();
}

}  // namespace

void write_json_id(common::JsonWriter& w, std::uint32_t id) {
  char text[10];
  fmt::format_to(text, "0x{:08X}", id);
  w.string(std::string_view(text, sizeof text));
}

void write_weenie_json(common::JsonWriter& w, const Weenie& weenie, std::uint32_t file_id) {
  w.begin_object();
  w.key("file_id");
  write_json_id(w, file_id);
  w.key("wcid");
  write_json_id(w, weenie.wcid);
  w.key("weenie_type");
  w.unsigned_integer(weenie.weenie_type);
  w.key("name");
  if (auto name = weenie.name()) {
    w.string(*name);
  } else {
    w.null();
  }
  w.key("icon_id");
  if (auto icon = weenie.icon_id()) {
    write_json_id(w, *icon);
  } else {
    w.null();
  }
  const auto& p = weenie.properties;
  const auto integer = [&w](std::int64_t v) { w.integer(v); };
  const auto id = [&w](std::uint32_t v) { write_json_id(w, v); };
  w.key("properties");
  w.begin_object();
  write_property_map(w, "int", p.ints, integer);
  write_property_map(w, "int64", p.int64s, integer);
  write_property_map(w, "bool", p.bools, [&w](bool v) { w.boolean(v); });
  write_property_map(w, "float", p.floats, [&w](double v) { w.number(v); });
  write_property_map(w, "string", p.strings, [&w](const std::string& v) { w.string(v); });
  write_property_map(w, "data_id", p.data_ids, id);
  write_property_map(w, "instance_id", p.instance_ids, id);
  w.end_object();
  w.end_object();
}

}  // namespace vandrel::dat
