#pragma once
// JsonWriter: builds indented JSON text one token at a time.
//
//   {
//     "key": "value",
//     "list": [
//       1,
//       2.5
//     ],
//     "empty": {}
//   }
//
// Two spaces per level, every member and element on its own line, ": "
// between a member name and its value, an empty container as {} or [].
// The compact layout, for one document per line, has no white space at all:
//
//   {"key":"value","list":[1,2.5],"empty":{}}
//
// Strings escape the quotation mark, the backslash and the control
// characters U+0000 to U+001F; everything else is written as UTF-8. Text
// that is not valid UTF-8 is a fault, or, when the writer replaces invalid
// text, each maximal invalid subsequence becomes U+FFFD.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::common {

enum class JsonLayout { Indented, Compact };
enum class InvalidText { Fail, Replace };

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Indented,
                      InvalidText invalid = InvalidText::Fail)
      : compact_(layout == JsonLayout::Compact), replace_(invalid == InvalidText::Replace) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the open object.
  void key(std::string_view name);

  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  void integer(std::int64_t value);
  void boolean(bool value);
  // The shortest round-trip digits; null when the value is not finite.
  void number(double value);
  void null();
  // A number already in JSON form, made by the caller, written as it is.
  void number_text(std::string_view digits);

  // The finished text, or the first fault: a string or key that is not valid
  // UTF-8, or tokens that do not form one complete document.
  std::expected<std::string, std::string> finish() &&;

  // For a writer reused document after document: the finished text, valid
  // until the next call, or the first fault; reset() starts the next document
  // and keeps the allocated space.
  std::expected<std::string_view, std::string> document();
  void reset();

 private:
  struct Level {
    bool object;
    std::size_t members;
  };
  // Starts a value: the separator and indentation inside a container.
  void begin_value();
  void end_container(bool object);
  void write_string(std::string_view text);
  void write_valid_text(std::string_view text);
  // The separator before a member or element, with the indentation.
  void separate(Level& level);
  void fail(std::string message);

  std::string out_;
  bool compact_;
  bool replace_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool done_ = false;
  std::string error_;
};

}  // namespace vandrel::common
