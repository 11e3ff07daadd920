#pragma once
// A record's values as a flat list of named fields, taken from the record's
// describe function: "properties.int.19", "raw_components[2]", "x". The
// record differ compares two such lists field by field.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/dat/archive/record_diff.hpp"
#include "vandrel/dat/records/record_sink.hpp"

namespace vandrel::dat::record_diff_detail {

using Fields = std::vector<std::pair<std::string, RecordValue>>;

// Collects every scalar value with its path: member names joined by ".",
// an array element as "[i]" after its array's name.
class FieldSink final : public RecordSink {
 public:
  explicit FieldSink(Fields& out) : out_(out) {}

  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view name) override;
  void null() override { leaf(std::monostate{}); }
  void boolean(bool value) override { leaf(value); }
  void integer(std::int64_t value) override { leaf(value); }
  void unsigned_integer(std::uint64_t value) override { leaf(value); }
  void real(double value) override { leaf(value); }
  void real32(float value) override { leaf(RecordFloat{value}); }
  void text(std::string_view value) override { leaf(std::string(value)); }
  void id(std::uint32_t value) override { leaf(RecordId{value}); }
  void landblock(std::uint16_t value) override { leaf(RecordLandblock{value}); }

 private:
  struct Level {
    std::size_t path_size;  // the path's length before this container's name
    bool array;
    std::size_t next = 0;   // the next element's index
  };
  void leaf(RecordValue value);
  // Puts the next value's name on the path.
  void enter();

  Fields& out_;
  std::string path_;
  std::string pending_;
  std::vector<Level> levels_;
};

// The changes between two field lists, each in its describe order: a field
// of both whose values differ, a field of one alone. `rename` gives a
// field's shown name, or "" to leave it out of the comparison.
void compare_fields(const Fields& a, const Fields& b,
                    const std::function<std::string(std::string_view)>& rename,
                    std::vector<FieldChange>& changes);

}  // namespace vandrel::dat::record_diff_detail
