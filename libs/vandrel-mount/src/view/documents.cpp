#include "documents.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/dat/archive/native_form.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/spell_table.hpp"

namespace vandrel::mount {
namespace {

void append_float(std::string& out, float value) {
  if (std::isfinite(value)) {
    common::append_plain_f32(out, value);
  } else {
    out += "null";
  }
}

void append_object(std::string& out, std::uint32_t id, const common::Frame& frame) {
  const auto& o = frame.origin;
  const auto& q = frame.orientation;
  fmt::format_to(std::back_inserter(out), "{{\"id\":\"0x{:08X}\"", id);
  const std::pair<const char*, float> values[] = {{"x", o.x},   {"y", o.y},   {"z", o.z},
                                                  {"qw", q.w},  {"qx", q.x},  {"qy", q.y},
                                                  {"qz", q.z}};
  for (const auto& [name, value] : values) {
    fmt::format_to(std::back_inserter(out), ",\"{}\":", name);
    append_float(out, value);
  }
  out += ",\"scale\":1.0}";
}

// Rows gathered into pieces of about kExpansionPiece bytes.
class LineSink final : public dat::WorldRowSink {
 public:
  LineSink(const dat::PieceSink& sink, const std::function<void(std::string_view)>& skip)
      : sink_(sink), skip_(skip) {}
  bool row(dat::WorldTable table, std::span<const dat::WorldValue> values) override {
    dat::append_world_row_json(buffer_, table, values);
    return buffer_.size() < dat::kExpansionPiece || flush();
  }
  void skip(std::string_view notice) override { skip_(notice); }
  bool takes_json() const override { return true; }
  bool rows_json(std::string_view lines) override {
    buffer_ += lines;
    return buffer_.size() < dat::kExpansionPiece || flush();
  }
  bool flush() {
    auto handed = sink_(std::as_bytes(std::span(buffer_)));
    buffer_.clear();
    if (!handed) error_ = std::move(handed.error());
    return handed.has_value();
  }
  std::optional<dat::DatError> error_;

 private:
  const dat::PieceSink& sink_;
  const std::function<void(std::string_view)>& skip_;
  std::string buffer_;
};

}  // namespace

bool is_weenie_table(const dat::ArchiveEntry& entry) {
  return entry.type_code == static_cast<std::uint32_t>(dat::DatFileType::Table);
}

dat::DatResult<WeenieSet> decode_weenies(std::span<const std::byte> content) {
  auto table = dat::WeenieTable::unpack(content);
  if (table) return std::move(table->weenies);
  auto weenie = dat::Weenie::unpack(content);
  if (!weenie) return std::unexpected(std::move(table.error()));
  WeenieSet one;
  one.emplace(weenie->wcid, std::move(*weenie));
  return one;
}

dat::DatResult<std::string> weenie_document(const dat::Weenie& weenie, std::uint32_t file_id) {
  common::JsonWriter w = dat::compact_json_writer();
  dat::write_weenie_json(w, weenie, file_id);
  auto json = std::move(w).finish();
  if (!json) return std::unexpected(dat::DatError::other(std::move(json.error())));
  json->push_back('\n');
  return std::move(*json);
}

dat::DatResult<std::string> spells_document(std::span<const std::byte> content) {
  auto table = dat::SpellTable::unpack(content);
  if (!table) return std::unexpected(dat::DatError::corruption(table.error().text()));
  auto json = dat::export_spell_table(*table, {}).to_json();
  if (!json) return std::unexpected(dat::DatError::other(std::move(json.error())));
  json->push_back('\n');
  return std::move(*json);
}

// {"landblock":"LLLL","id":"0xLLLLFFFF","has_objects":…,"terrain":[81],
//  "height":[81],"objects":[the lines of `landblock --objects-jsonl`]}
dat::DatResult<std::string> landblock_document(const dat::Archive& archive,
                                               const dat::LandblockSet& set,
                                               const dat::ArchiveEntry& terrain_entry) {
  auto records = dat::read_landblock(archive, set, terrain_entry, true);
  if (!records.problems.empty()) return std::unexpected(records.problems.front().error);
  if (!records.terrain) return std::unexpected(dat::DatError::not_found(terrain_entry.id));
  const dat::CellLandblock& terrain = *records.terrain;
  std::string out;
  fmt::format_to(std::back_inserter(out),
                 "{{\"landblock\":\"{:04X}\",\"id\":\"0x{:08X}\",\"has_objects\":{},"
                 "\"terrain\":[{}],\"height\":[{}],\"objects\":[",
                 terrain_entry.id >> 16, terrain.id, terrain.has_objects,
                 fmt::join(terrain.terrain, ","), fmt::join(terrain.height, ","));
  bool first = true;
  if (records.objects) {
    for (const auto& stab : records.objects->objects) {
      if (!std::exchange(first, false)) out += ',';
      append_object(out, stab.id, stab.frame);
    }
    for (const auto& building : records.objects->buildings) {
      if (!std::exchange(first, false)) out += ',';
      append_object(out, building.model_id, building.frame);
    }
  }
  out += "]}\n";
  return out;
}

const char* native_extension(const dat::ArchiveEntry& entry, std::span<const std::byte> content) {
  return dat::native_form_of_type(static_cast<dat::DatFileType>(entry.type_code), entry.id, content)
      .extension;
}

dat::Bytes native_file(const dat::ArchiveEntry& entry, std::span<const std::byte> content) {
  const dat::NativeForm form =
      dat::native_form_of_type(static_cast<dat::DatFileType>(entry.type_code), entry.id, content);
  dat::Bytes out;
  out.reserve(form.prefix_size + form.body.size());
  out.insert(out.end(), form.prefix_bytes().begin(), form.prefix_bytes().end());
  out.insert(out.end(), form.body.begin(), form.body.end());
  return out;
}

dat::DatResult<void> table_lines(const dat::Archive& archive,
                                 const std::optional<std::string>& namespace_label,
                                 dat::WorldTable table, const dat::PieceSink& sink,
                                 const std::function<void(std::string_view)>& skip) {
  LineSink lines(sink, skip);
  dat::WorldRowOptions options;
  options.tables = dat::world_table_bit(table);
  options.namespace_label = namespace_label;
  const dat::Archive* archives[] = {&archive};
  auto counts = dat::write_world_rows(archives, options, lines);
  if (!counts) return std::unexpected(std::move(counts.error()));
  if (!lines.error_ && !counts->stopped) lines.flush();
  if (lines.error_) return std::unexpected(std::move(*lines.error_));
  return {};
}

}  // namespace vandrel::mount
