#pragma once
// RecordSink: where a record's one rendering goes. Every record kind has one
// function that describes it value by value (records/record_documents.hpp);
// the sinks decide only how a value is written, so that the keys, their
// order and the values themselves are the same in every front end:
//
//   JsonRecordSink   compact JSON text (the --json modes, the archive view)
//   (the Python module's sink builds dicts and lists directly)
//
// The shape is that of a JSON document: objects of named members, arrays,
// and scalar values. Ids and landblock numbers are values of their own kind,
// so that each sink writes them its way: JSON as "0x" and eight (an id) or
// four (a landblock) upper-case hexadecimal digits, Python as ints. A float
// that is not finite is null in every sink.

#include <cstdint>
#include <string_view>

#include "vandrel/common/json_writer.hpp"

namespace vandrel::dat {

class RecordSink {
 public:
  virtual ~RecordSink() = default;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // The name of the next member of the open object.
  virtual void key(std::string_view name) = 0;
  // A member named by a number (a property key): JSON its decimal text,
  // Python an int key.
  virtual void numbered_key(std::uint64_t number);

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // A 64-bit float: JSON in the shortest form that reads back ("1.0",
  // "0.25"); null when not finite.
  virtual void real(double value) = 0;
  // A 32-bit float: JSON in the plain shortest form of the 32-bit value, as
  // the object lines print it ("12.5", "-3", "0.1"); a Python float of the
  // same decimal digits; null when not finite.
  virtual void real32(float value) = 0;
  // UTF-8 text; a JSON writer puts U+FFFD in place of invalid bytes.
  virtual void text(std::string_view value) = 0;
  // A 32-bit file or class id.
  virtual void id(std::uint32_t value) = 0;
  // A 16-bit landblock number.
  virtual void landblock(std::uint16_t value) = 0;

  // A member in one call.
  template <class Write>
  void member(std::string_view name, Write&& write) {
    key(name);
    write(*this);
  }
};

// The JSON sink: writes into a JsonWriter (compact_json_writer() for one
// document per line).
class JsonRecordSink final : public RecordSink {
 public:
  explicit JsonRecordSink(common::JsonWriter& writer) : w_(writer) {}

  void begin_object() override { w_.begin_object(); }
  void end_object() override { w_.end_object(); }
  void begin_array() override { w_.begin_array(); }
  void end_array() override { w_.end_array(); }
  void key(std::string_view name) override { w_.key(name); }
  void null() override { w_.null(); }
  void boolean(bool value) override { w_.boolean(value); }
  void integer(std::int64_t value) override { w_.integer(value); }
  void unsigned_integer(std::uint64_t value) override { w_.unsigned_integer(value); }
  void real(double value) override { w_.number(value); }
  void real32(float value) override;
  void text(std::string_view value) override { w_.string(value); }
  void id(std::uint32_t value) override;
  void landblock(std::uint16_t value) override;

 private:
  common::JsonWriter& w_;
};

}  // namespace vandrel::dat
