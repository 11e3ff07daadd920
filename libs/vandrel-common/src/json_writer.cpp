/*
 * Builds JSON text incrementally in out_, checking that the calls form one well-nested value.
 * Every value call first passes through begin_value, which allows one top-level value, demands a
 * key before each object member and separates array elements; key and end_container track nesting
 * on levels_ and indent two spaces a level unless compact_. The first misuse is kept in error_
 * while output carries on, and document or finish return that error or, once complete, the text.
 * Invalid UTF-8 in strings either fails or becomes U+FFFD, as replace_ chooses.
 */
#include "vandrel/common/json_writer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/common/utf8.hpp"

namespace vandrel::common {

void JsonWriter::fail(std::string message) {
  // Only the first message is kept; later calls still append to out_, but document() and finish()
  // report this one.
  if (error_.empty()) error_ = std::move(message);
}

void JsonWriter::begin_value() {
  if (levels_.empty()) {
    if (done_) fail("more than one value at the top level");
    done_ = true;
    return;
  }
  Level& level = levels_.back();
  if (level.object) {
    if (!after_key_) fail("object member without a name");
    after_key_ = false;
    return;
  }
  separate(level);
}

void JsonWriter::separate(Level& level) {
  // The post-increment gives the first member no comma; at a depth of two levels the new line is
  // indented four spaces.
  if (level.members++ != 0) out_ += ',';
  if (compact_) return;
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

void JsonWriter::key(std::string_view name) {
  // A second key straight after a key is refused too, since the first would have no value.
  if (levels_.empty() || !levels_.back().object || after_key_) {
    fail("member name outside an object");
    return;
  }
  separate(levels_.back());
  write_string(name);
  out_ += compact_ ? ":" : ": ";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  begin_value();
  out_ += '{';
  levels_.push_back({true, 0});
}

void JsonWriter::begin_array() {
  begin_value();
  out_ += '[';
  levels_.push_back({false, 0});
}

void JsonWriter::end_container(bool object) {
  if (levels_.empty() || levels_.back().object != object || after_key_) {
    fail("unbalanced end of a container");
    return;
  }
  // An empty container closes on its own line's end, giving {} or [].
  const bool empty = levels_.back().members == 0;
  levels_.pop_back();
  // Indentation uses the depth after the pop, so the closing bracket lines up with the line that
  // opened it.
  if (!empty && !compact_) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += object ? '}' : ']';
}

void JsonWriter::end_object() { end_container(true); }
void JsonWriter::end_array() { end_container(false); }

void JsonWriter::string(std::string_view text) {
  begin_value();
  write_string(text);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  begin_value();
  const fmt::format_int text(value);
  out_.append(text.data(), text.size());
}

void JsonWriter::integer(std::int64_t value) {
  begin_value();
  const fmt::format_int text(value);
  out_.append(text.data(), text.size());
}

void JsonWriter::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::number(double value) {
  begin_value();
  out_ += common::json_f64(value);
}

void JsonWriter::number_text(std::string_view digits) {
  begin_value();
  out_ += digits;
}

void JsonWriter::null() {
  begin_value();
  out_ += "null";
}

void JsonWriter::write_string(std::string_view text) {
  out_ += '"';
  // ASCII text, the common case, needs no UTF-8 validation.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Runs only for non-ASCII text; each pass copies the valid prefix, writes one U+FFFD and skips
  // the invalid bytes, so "a\xFFb" becomes "a", U+FFFD, "b".
  while (!ascii) {
    const auto error = check_utf8(std::as_bytes(std::span(text.data(), text.size())));
    if (!error) break;
    if (!replace_) {
      fail("string is not valid UTF-8");
      break;
    }
    write_valid_text(text.substr(0, error->valid_up_to));
    out_ += "\uFFFD";
    // An incomplete sequence at the end is one invalid subsequence.
    const std::size_t invalid = error->error_len.value_or(text.size() - error->valid_up_to);
    text.remove_prefix(error->valid_up_to + invalid);
  }
  write_valid_text(text);
  out_ += '"';
}

void JsonWriter::write_valid_text(std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only control bytes, quote and backslash are escaped; bytes from 0x80 up pass through as
    // already validated UTF-8.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out_), "\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  out_.append(text, run);
}

std::expected<std::string_view, std::string> JsonWriter::document() {
  // No value yet or containers still open count as incomplete; fail also records this, so a later
  // call returns the same error.
  if (error_.empty() && (!done_ || !levels_.empty())) fail("incomplete document");
  if (!error_.empty()) return std::unexpected(error_);
  return std::string_view(out_);
}

// Starts a new document; compact_ and replace_ keep their settings.
void JsonWriter::reset() {
  out_.clear();
  levels_.clear();
  after_key_ = false;
  done_ = false;
  error_.clear();
}

// Called on an rvalue, finish moves the text or the error out of the writer instead of copying it.
std::expected<std::string, std::string> JsonWriter::finish() && {
  if (error_.empty() && (!done_ || !levels_.empty())) fail("incomplete document");
  if (!error_.empty()) return std::unexpected(std::move(error_));
  return std::move(out_);
}

}  // namespace vandrel::common
