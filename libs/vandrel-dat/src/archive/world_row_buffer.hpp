#pragma once
// The rows of the world walk as a worker makes them, kept until the walk
// hands them to the sink in order (world_rows.cpp), and the JSON form of a
// row's values.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"

namespace vandrel::dat::detail {

// The weenie table and its seven property tables.
inline constexpr WorldTableSet kWeenieTables =
    world_table_bit(WorldTable::Weenies) | world_table_bit(WorldTable::WeenieInt) |
    world_table_bit(WorldTable::WeenieInt64) | world_table_bit(WorldTable::WeenieBool) |
    world_table_bit(WorldTable::WeenieFloat) | world_table_bit(WorldTable::WeenieString) |
    world_table_bit(WorldTable::WeenieDataId) | world_table_bit(WorldTable::WeenieInstanceId);

// Each column's key as a row writes it, `{"name":` for the first and
// `,"name":` for the others, made once per table.
const std::vector<std::string>& json_keys(WorldTable table);
// "0x" and the low `width` hexadecimal digits, in quotes.
void append_quoted_hex(std::string& out, std::uint64_t v, int width);
// One value as the JSON of its column's kind.
void append_json_value(std::string& out, WorldColumnKind kind, const WorldValue& value);

// Rows made on a worker, replayed to the sink on the calling thread. Text is
// kept in one buffer by offset, so the buffer may grow while rows are added.
class RowBuffer {
 public:
  // With `json`, rows are written as JSON lines as they come (see
  // finish_json), for the tables other than the weenie tables'.
  explicit RowBuffer(WorldTableSet wanted, bool json = false) : wanted_(wanted), json_mode_(json) {}

  bool wants(WorldTable table) const { return (wanted_ & world_table_bit(table)) != 0; }

  void begin(WorldTable table) {
    if (json_mode_) {
      close_json_row();
      json_row_ = world_table(table).columns.data();
      json_keys_ = json_keys(table).data();
      json_column_ = 0;
      ++rendered_rows_[static_cast<std::size_t>(table)];
      return;
    }
    marks_.push_back({static_cast<std::uint8_t>(table), cells_.size()});
  }
  void null() {
    if (json_mode_) return json_value(std::monostate{});
    cells_.push_back({Cell::Null, 0, 0});
  }
  void integer(std::int64_t v) {
    if (json_mode_) return json_value(v);
    cells_.push_back({Cell::Int, v, 0});
  }
  void real(double v) {
    if (!std::isfinite(v)) return null();
    if (json_mode_) return json_value(v);
    cells_.push_back({Cell::Real, std::bit_cast<std::int64_t>(v), 0});
  }
  void text(std::string_view v) {
    if (json_mode_) return json_value(v);
    cells_.push_back({Cell::Text, static_cast<std::int64_t>(text_.size()),
                      static_cast<std::uint32_t>(v.size())});
    text_.append(v);
  }
  void notice(std::string text) {
    if (json_mode_) {
      close_json_row();
      breaks_.push_back({json_.size(), notices_.size()});
    } else {
      marks_.push_back({kNotice, notices_.size()});
    }
    notices_.push_back(std::move(text));
  }

  // Hands the rows to the sink; `weenie_base` is added to the weenie_id of
  // the weenie tables' rows (their second column, after archive_id). False
  // when the sink stopped.
  bool replay(WorldRowSink& sink, WorldRowCounts& counts, std::int64_t weenie_base) const {
    if (json_mode_) return replay_json(sink, counts);
    std::vector<WorldValue> values;
    for (std::size_t m = 0; m < marks_.size(); ++m) {
      const Mark& mark = marks_[m];
      if (mark.table == kNotice) {
        sink.skip(notices_[mark.first]);
        ++counts.skipped;
        continue;
      }
      const auto table = static_cast<WorldTable>(mark.table);
      row_values(m, values);
      if (kWeenieTables & world_table_bit(table)) {
        values[1] = std::get<std::int64_t>(values[1]) + weenie_base;
      }
      if (!sink.row(table, values)) {
        counts.stopped = true;
        return false;
      }
      ++counts.rows[mark.table];
    }
    return true;
  }

  bool json_mode() const { return json_mode_; }
  // An objects row in JSON mode, written straight from its values: what
  // begin and the value calls would write, without going through them.
  // `keys_of_row` holds archive_id and entry_index.
  void object_json(std::array<std::int64_t, 2> keys_of_row, std::uint16_t landblock,
                   std::int64_t ordinal, std::string_view kind, std::uint32_t model_id,
                   std::span<const float, 7> reals) {
    close_json_row();
    ++rendered_rows_[static_cast<std::size_t>(WorldTable::Objects)];
    const std::string* keys = json_keys(WorldTable::Objects).data();
    const auto number = [this](std::int64_t v) {
      const fmt::format_int digits(v);
      json_.append(digits.data(), digits.size());
    };
    json_ += keys[0];
    number(keys_of_row[0]);
    json_ += keys[1];
    number(keys_of_row[1]);
    json_ += keys[2];
    append_quoted_hex(json_, landblock, 4);
    json_ += keys[3];
    number(landblock_grid_x(landblock));
    json_ += keys[4];
    number(landblock_grid_y(landblock));
    json_ += keys[5];
    number(ordinal);
    json_ += keys[6];
    json_ += '"';
    json_ += kind;
    json_ += '"';
    json_ += keys[7];
    append_quoted_hex(json_, model_id, 8);
    for (std::size_t k = 0; k < reals.size(); ++k) {
      json_ += keys[8 + k];
      if (std::isfinite(reals[k])) {
        common::append_plain_f32(json_, reals[k]);
      } else {
        json_ += "null";
      }
    }
    json_ += "}\n";
  }

  // Ends the JSON lines of a buffer made with `json`, on the worker that
  // made them: replay hands over the lines, with each notice where it fell
  // among them.
  void finish_json() { close_json_row(); }

 private:
  static constexpr std::uint8_t kNotice = 0xFF;

  void json_value(const WorldValue& value) {
    json_ += json_keys_[json_column_];
    append_json_value(json_, json_row_[json_column_].kind, value);
    ++json_column_;
    in_json_row_ = true;
  }
  void close_json_row() {
    if (in_json_row_) json_ += "}\n";
    in_json_row_ = false;
  }

  // The values of the row at mark m, text pointing into the buffer.
  void row_values(std::size_t m, std::vector<WorldValue>& values) const {
    const std::size_t end = next_row_cell(m);
    values.clear();
    for (std::size_t c = marks_[m].first; c < end; ++c) {
      const Cell& cell = cells_[c];
      switch (cell.kind) {
        case Cell::Null: values.emplace_back(std::monostate{}); break;
        case Cell::Int: values.emplace_back(cell.value); break;
        case Cell::Real: values.emplace_back(std::bit_cast<double>(cell.value)); break;
        case Cell::Text:
          values.emplace_back(
              std::string_view(text_).substr(static_cast<std::size_t>(cell.value), cell.size));
          break;
      }
    }
  }

  bool replay_json(WorldRowSink& sink, WorldRowCounts& counts) const {
    std::size_t at = 0;
    const auto lines_to = [&](std::size_t end) {
      if (end == at) return true;
      const bool taken = sink.rows_json(std::string_view(json_).substr(at, end - at));
      at = end;
      return taken;
    };
    for (const auto& [offset, notice] : breaks_) {
      if (!lines_to(offset)) {
        counts.stopped = true;
        return false;
      }
      sink.skip(notices_[notice]);
      ++counts.skipped;
    }
    if (!lines_to(json_.size())) {
      counts.stopped = true;
      return false;
    }
    for (std::size_t t = 0; t < kWorldTableCount; ++t) counts.rows[t] += rendered_rows_[t];
    return true;
  }
  struct Cell {
    enum Kind : std::uint8_t { Null, Int, Real, Text };
    Kind kind;
    std::int64_t value;  // the number, the float's bits, or the text's offset
    std::uint32_t size;  // the text's length
  };
  struct Mark {
    std::uint8_t table;
    std::size_t first;  // the first cell, or the notice
  };

  std::size_t next_row_cell(std::size_t m) const {
    for (std::size_t n = m + 1; n < marks_.size(); ++n) {
      if (marks_[n].table != kNotice) return marks_[n].first;
    }
    return cells_.size();
  }

  WorldTableSet wanted_;
  std::vector<Cell> cells_;
  std::vector<Mark> marks_;
  std::string text_;
  std::vector<std::string> notices_;
  // In JSON mode: the lines, where each notice falls among them, and
  // the rows of each table they hold.
  bool json_mode_ = false;
  std::string json_;
  // The row being written in JSON mode: its columns, their keys, the next one.
  const WorldColumn* json_row_ = nullptr;
  const std::string* json_keys_ = nullptr;
  std::size_t json_column_ = 0;
  bool in_json_row_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> breaks_;
  std::array<std::uint64_t, kWorldTableCount> rendered_rows_{};
};

}  // namespace vandrel::dat::detail
