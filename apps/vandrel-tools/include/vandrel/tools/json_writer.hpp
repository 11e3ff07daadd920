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
// Strings escape the quotation mark, the backslash and the control
// characters U+0000 to U+001F; everything else is written as UTF-8.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::tools {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the open object.
  void key(std::string_view name);

  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  // The shortest round-trip digits; null when the value is not finite.
  void number(double value);
  void null();

  // The finished text, or the first fault: a string or key that is not valid
  // UTF-8, or tokens that do not form one complete document.
  std::expected<std::string, std::string> finish() &&;

 private:
  struct Level {
    bool object;
    std::size_t members;
  };
  // Starts a value: the separator and indentation inside a container.
  void begin_value();
  void end_container(bool object);
  void write_string(std::string_view text);
  void fail(std::string message);

  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool done_ = false;
  std::string error_;
};

}  // namespace vandrel::tools
