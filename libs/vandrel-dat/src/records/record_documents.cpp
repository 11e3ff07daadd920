/*
 * Turns decoded records into structured documents through a RecordSink, emitting begin, end, key
 * and value events in a fixed order for weenies, static objects, landblocks and spells. Each
 * describe function writes one complete object, except describe_spell_fields, which writes
 * key-value pairs into an object the caller has already opened. An absent weenie name or icon is
 * written as null rather than left out.
 */
#include "vandrel/dat/records/record_documents.hpp"

#include <string_view>
#include <utility>

namespace vandrel::dat {
namespace {

// One property map as an object keyed by the decimal key numbers, in
// ascending key order (the maps' own order).
template <class Map, class WriteValue>
void property_map(RecordSink& out, std::string_view name, const Map& map, WriteValue write_value) {
  out.key(name);
  out.begin_object();
  for (const auto& [key, value] : map) {
    // Each key is written as its repr() number and each value through the caller's writer, so one
    // template serves maps of any value type.
    out.numbered_key(key.repr());
    write_value(value);
  }
  out.end_object();
}

// Dispatches on the variant: text, an unsigned number, a real that is written as null when empty,
// and otherwise the array of eight unsigned values.
void spell_value(RecordSink& out, const SpellExportValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out.text(*text);
  } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
    out.unsigned_integer(*number);
  } else if (const auto* real = std::get_if<std::optional<double>>(&value)) {
    if (*real) {
      out.real(**real);
    } else {
      out.null();
    }
  } else {
    out.begin_array();
    for (std::uint32_t component : std::get<std::array<std::uint32_t, 8>>(value)) {
      out.unsigned_integer(component);
    }
    out.end_array();
  }
}

}  // namespace

void describe_weenie(RecordSink& out, const Weenie& weenie, std::uint32_t file_id) {
  out.begin_object();
  out.key("file_id");
  out.id(file_id);
  out.key("wcid");
  out.id(weenie.wcid);
  out.key("weenie_type");
  out.unsigned_integer(weenie.weenie_type);
  out.key("name");
  if (auto name = weenie.name()) {
    out.text(*name);
  } else {
    out.null();
  }
  out.key("icon_id");
  if (auto icon = weenie.icon_id()) {
    out.id(*icon);
  } else {
    out.null();
  }
  // All seven property maps are always written in this order, each as an object under its type
  // name, even when empty.
  const auto& p = weenie.properties;
  const auto integer = [&out](std::int64_t v) { out.integer(v); };
  const auto id = [&out](std::uint32_t v) { out.id(v); };
  out.key("properties");
  out.begin_object();
  property_map(out, "int", p.ints, integer);
  property_map(out, "int64", p.int64s, integer);
  property_map(out, "bool", p.bools, [&out](bool v) { out.boolean(v); });
  property_map(out, "float", p.floats, [&out](double v) { out.real(v); });
  property_map(out, "string", p.strings, [&out](const std::string& v) { out.text(v); });
  property_map(out, "data_id", p.data_ids, id);
  property_map(out, "instance_id", p.instance_ids, id);
  out.end_object();
  out.end_object();
}

void describe_static_object(RecordSink& out, std::uint32_t id, const common::Frame& frame,
                            std::optional<std::uint16_t> landblock) {
  const auto& o = frame.origin;
  const auto& q = frame.orientation;
  out.begin_object();
  if (landblock) {
    out.key("lb");
    out.landblock(*landblock);
  }
  out.key("id");
  out.id(id);
  // The fields match write_object_line: position, then orientation with w first, each written as a
  // 32-bit real.
  const std::pair<std::string_view, float> reals[] = {
      {"x", o.x}, {"y", o.y}, {"z", o.z}, {"qw", q.w}, {"qx", q.x}, {"qy", q.y}, {"qz", q.z}};
  for (const auto& [name, value] : reals) {
    out.key(name);
    out.real32(value);
  }
  // Scale is not part of the frame and is always written as 1.0.
  out.key("scale");
  out.real(1.0);
  out.end_object();
}

void describe_landblock(RecordSink& out, std::uint16_t landblock, const CellLandblock& terrain,
                        LandblockObjects objects, const LandblockInfo* info) {
  out.begin_object();
  out.key("landblock");
  out.landblock(landblock);
  out.key("id");
  out.id(terrain.id);
  out.key("has_objects");
  out.boolean(terrain.has_objects);
  out.key("terrain");
  out.begin_array();
  for (std::uint16_t word : terrain.terrain) out.unsigned_integer(word);
  out.end_array();
  out.key("heights");
  out.begin_array();
  for (std::uint8_t height : terrain.height) out.unsigned_integer(height);
  out.end_array();
  // With LandblockObjects::List the objects key appears, and it holds an empty array when no info
  // is given; otherwise the key is left out.
  if (objects == LandblockObjects::List) {
    out.key("objects");
    out.begin_array();
    if (info) {
      for_each_static_object(*info, [&](StaticObjectKind, std::uint32_t id,
                                        const common::Frame& frame) {
        // The enclosing document already carries the landblock, so it is not passed for each
        // object, and every object kind is listed alike.
        describe_static_object(out, id, frame);
      });
    }
    out.end_array();
  }
  out.end_object();
}

// Writes only key-value pairs, in the members' order, with no braces; the caller opens and closes
// the object.
void describe_spell_fields(RecordSink& out, std::span<const SpellExportMember> members) {
  for (const auto& member : members) {
    out.key(spell_field_key(member.field));
    spell_value(out, member.value);
  }
}

void describe_spell(RecordSink& out, std::uint32_t id, std::span<const SpellExportMember> members) {
  out.begin_object();
  out.key("id");
  // The id is written here as a plain unsigned number, before the fields.
  out.unsigned_integer(id);
  describe_spell_fields(out, members);
  out.end_object();
}

}  // namespace vandrel::dat
