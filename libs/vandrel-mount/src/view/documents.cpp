/*
 * Each call here wraps the dat library's record readers and writers for the view. Weenie tables
 * become sorted (wcid, weenie) pairs searched by binary search, and spell, weenie and landblock
 * records become one-line JSON documents. Native files get an extension chosen from a short head
 * read, and world table rows are streamed as JSON lines. LineSink gathers rows from
 * write_world_rows and passes them to the caller's piece sink in pieces of about kExpansionPiece
 * bytes, holding the first sink failure so table_lines can report it once the walk ends.
 */
#include "documents.hpp"

#include <algorithm>
#include <utility>

#include "vandrel/dat/archive/content_size.hpp"
#include "vandrel/dat/archive/entry_head.hpp"
#include "vandrel/dat/archive/native_form.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/record_documents.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/spell_table.hpp"

namespace vandrel::mount {
namespace {

// Rows gathered into pieces of about kExpansionPiece bytes.
class LineSink final : public dat::WorldRowSink {
 public:
  // The sink and skip callbacks are held by reference, so they must outlive this object;
  // table_lines keeps both alive for the whole walk.
  LineSink(const dat::PieceSink& sink, const std::function<void(std::string_view)>& skip)
      : sink_(sink), skip_(skip) {}
  bool row(dat::WorldTable table, std::span<const dat::WorldValue> values) override {
    dat::append_world_row_json(buffer_, table, values);
    // Rows are buffered until the buffer reaches kExpansionPiece and then handed on. A false
    // return stops the walk and only happens when the sink failed.
    return buffer_.size() < dat::kExpansionPiece || flush();
  }
  void skip(std::string_view notice) override { skip_(notice); }
  bool takes_json() const override { return true; }
  bool rows_json(std::string_view lines) override {
    buffer_ += lines;
    return buffer_.size() < dat::kExpansionPiece || flush();
  }
  // The buffer is emptied even when the sink fails, and the failure is kept in error_ for
  // table_lines to return.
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

dat::DatResult<std::optional<WeenieSet>> read_weenies(const dat::Archive& archive,
                                                      const dat::ArchiveEntry& entry) {
  auto table = dat::read_weenie_table_entry(archive, entry);
  // The table read reports its DatError inside a wrapper, and only that DatError is passed on.
  if (!table) return std::unexpected(std::move(table.error().error));
  // An entry that reads but is not a weenie table gives an empty optional, not an error.
  if (!*table) return std::optional<WeenieSet>();
  return std::optional<WeenieSet>(dat::weenies_by_key(std::move(**table)));
}

const dat::Weenie* find_weenie(const WeenieSet& set, std::uint32_t wcid) {
  // Binary search over the pairs by wcid, which depends on weenies_by_key returning them in
  // ascending key order.
  const auto at = std::ranges::lower_bound(set, wcid, {}, [](const auto& pair) { return pair.first; });
  return at != set.end() && at->first == wcid ? &at->second : nullptr;
}

std::string weenie_document(const dat::Weenie& weenie, std::uint32_t file_id) {
  return dat::json_line([&](dat::RecordSink& s) { dat::describe_weenie(s, weenie, file_id); });
}

dat::DatResult<std::string> spells_document(std::span<const std::byte> content) {
  auto table = dat::SpellTable::unpack(content);
  // An unpack failure is reported as corruption with the unpacker's text, and an export failure as
  // other.
  if (!table) return std::unexpected(dat::DatError::corruption(table.error().text()));
  auto json = dat::export_spell_table(*table, {}).to_json();
  if (!json) return std::unexpected(dat::DatError::other(std::move(json.error())));
  json->push_back('\n');
  return std::move(*json);
}

dat::DatResult<std::string> landblock_document(const dat::Archive& archive,
                                               const dat::LandblockSet& set,
                                               const dat::ArchiveEntry& terrain_entry) {
  auto records = dat::read_landblock(archive, set, terrain_entry, true);
  // Any problem reported while reading fails the whole document with the first problem's error.
  if (!records.problems.empty()) return std::unexpected(records.problems.front().error);
  if (!records.terrain) return std::unexpected(dat::DatError::not_found(terrain_entry.id));
  // Static objects are optional; without them describe_landblock gets a null info.
  const dat::LandblockInfo* info = records.objects ? &*records.objects : nullptr;
  return dat::json_line([&](dat::RecordSink& s) {
    dat::describe_landblock(s, records.landblock, *records.terrain, dat::LandblockObjects::List, info);
  });
}

dat::DatResult<const char*> native_extension(const dat::Archive& archive,
                                             const dat::ArchiveEntry& entry) {
  // The extension depends on the type code, the first kNativeHeadSize bytes and the full content
  // size, so only the head is read rather than the whole entry.
  auto size = dat::entry_content_size(archive, entry);
  if (!size) return std::unexpected(std::move(size.error()));
  auto head = dat::read_entry_head(archive, entry, dat::kNativeHeadSize);
  if (!head) return std::unexpected(std::move(head.error()));
  return dat::native_extension(static_cast<dat::DatFileType>(entry.type_code), *head, *size);
}

dat::Bytes native_file(const dat::ArchiveEntry& entry, std::span<const std::byte> content) {
  const dat::NativeForm form =
      dat::native_form_of_type(static_cast<dat::DatFileType>(entry.type_code), entry.id, content);
  dat::Bytes out;
  out.reserve(form.prefix_size + form.body.size());
  // The output is the form's prefix followed by its body, with room reserved up front for both.
  out.insert(out.end(), form.prefix_bytes().begin(), form.prefix_bytes().end());
  out.insert(out.end(), form.body.begin(), form.body.end());
  return out;
}

std::string warning_line(const dat::Archive& archive, std::string_view path,
                         const dat::DatError& error) {
  return dat::read_error_line(archive.path().filename().string(), path, error);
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
  // The last partial buffer is handed on only when no sink call failed and the walk was not
  // stopped. Any sink failure, from the walk or from this flush, is then returned.
  if (!lines.error_ && !counts->stopped) lines.flush();
  if (lines.error_) return std::unexpected(std::move(*lines.error_));
  return {};
}

}  // namespace vandrel::mount
