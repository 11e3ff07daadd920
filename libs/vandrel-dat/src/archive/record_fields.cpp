/*
 * Turns record values into text and into sink calls, writes each change as one sink object, and
 * flattens a record's description into path-named fields for comparison. FieldSink receives the
 * calls of a describe function and builds dotted and indexed paths from a stack of open
 * containers. compare_fields then walks two such lists in order, pairs them by path, and reports
 * fields found on one side alone or holding differing values. same_value compares floats by their
 * bits, so a change between 0 and -0, or between two different NaNs, still shows. value_text and
 * quoted_text give the readable forms.
 */
#include "record_fields.hpp"

#include <bit>
#include <cmath>
#include <span>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/common/utf8.hpp"
#include "vandrel/dat/records/record_documents.hpp"

namespace vandrel::dat {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Non-finite values go through fmt. Finite ones go through the plain writer into a buffer of its
// stated maximum size and are copied out up to the end pointer it returns.
std::string float_text(float value) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  char text[common::kPlainF32Max];
  const char* end = common::write_plain_f32(text, value);
  return std::string(static_cast<const char*>(text), end);
}

// '"' quoted; bytes that are no UTF-8 shown one by one, so that two texts
// differing only in them still read differently.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  for (std::size_t i = 0; i < bytes.size();) {
    // Each step consumes one UTF-8 sequence as next_utf8 measures it. For a valid sequence the
    // first byte c decides the escaping, so a multi-byte character, whose first byte is 0x80 or
    // above, is copied whole.
    const auto seq = common::next_utf8(bytes.subspan(i));
    const auto c = static_cast<unsigned char>(text[i]);
    if (!seq.ok) {
      for (std::size_t k = 0; k < seq.length; ++k) {
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Control bytes and DEL are escaped as well, so a tab becomes \x09 and the quoted text stays
      // on one line.
      out += fmt::format("\\x{:02X}", c);
    } else {
      out.append(text.substr(i, seq.length));
    }
    i += seq.length;
  }
  return out + '"';
}

}  // namespace

// Unlike ==, floats match only when their bits are identical: 0.0 and -0.0 differ, and a NaN
// equals only the same NaN. Different alternatives never match, so 1 as a signed value does not
// equal 1 as an unsigned value.
bool same_value(const RecordValue& a, const RecordValue& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      Overloaded{
          [&](double x) { return std::bit_cast<std::uint64_t>(x) ==
                                 std::bit_cast<std::uint64_t>(std::get<double>(b)); },
          [&](RecordFloat x) { return std::bit_cast<std::uint32_t>(x.value) ==
                                      std::bit_cast<std::uint32_t>(std::get<RecordFloat>(b).value); },
          [&](RecordId x) { return x.value == std::get<RecordId>(b).value; },
          [&](RecordLandblock x) { return x.value == std::get<RecordLandblock>(b).value; },
          [&](const RecordObject& x) {
            const auto& y = std::get<RecordObject>(b);
            // The frame is compared as seven 32-bit words, so it matches only when every bit does.
            return x.id == y.id && std::bit_cast<std::array<std::uint32_t, 7>>(x.frame) ==
                                       std::bit_cast<std::array<std::uint32_t, 7>>(y.frame);
          },
          [&]<class T>(const T& x) { return x == std::get<T>(b); },
      },
      a);
}

std::string value_text(const RecordValue& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::string { return "null"; },
          [](bool x) -> std::string { return x ? "true" : "false"; },
          [](std::int64_t x) -> std::string { return fmt::format("{}", x); },
          [](std::uint64_t x) -> std::string { return fmt::format("{}", x); },
          [](double x) -> std::string { return fmt::format("{}", x); },
          [](RecordFloat x) -> std::string { return float_text(x.value); },
          [](const std::string& x) -> std::string { return quoted_text(x); },
          [](RecordId x) -> std::string { return fmt::format("0x{:08X}", x.value); },
          [](RecordLandblock x) -> std::string { return fmt::format("0x{:04X}", x.value); },
          [](const RecordObject& x) -> std::string {
            const auto& o = x.frame.origin;
            return fmt::format("0x{:08X} at ({}, {}, {})", x.id, float_text(o.x),
                               float_text(o.y), float_text(o.z));
          },
          [](const std::vector<std::uint32_t>& x) -> std::string { return fmt::format("[{}]", fmt::join(x, ", ")); },
      },
      value);
}

void describe_value(RecordSink& out, const RecordValue& value) {
  std::visit(Overloaded{
                 [&](std::monostate) { out.null(); },
                 [&](bool x) { out.boolean(x); },
                 [&](std::int64_t x) { out.integer(x); },
                 [&](std::uint64_t x) { out.unsigned_integer(x); },
                 [&](double x) { out.real(x); },
                 [&](RecordFloat x) { out.real32(x.value); },
                 [&](const std::string& x) { out.text(x); },
                 [&](RecordId x) { out.id(x.value); },
                 [&](RecordLandblock x) { out.landblock(x.value); },
                 [&](const RecordObject& x) { describe_static_object(out, x.id, x.frame); },
                 [&](const std::vector<std::uint32_t>& x) {
                   // A list is written as an array of unsigned integers, which a FieldSink turns
                   // into one field per element.
                   out.begin_array();
                   for (std::uint32_t v : x) out.unsigned_integer(v);
                   out.end_array();
                 },
             },
             value);
}

std::string_view record_kind_name(RecordChange::Kind kind) {
  switch (kind) {
    case RecordChange::Kind::Weenie: return "weenie";
    case RecordChange::Kind::Spell: return "spell";
    case RecordChange::Kind::SpellSet: return "spell-set";
    case RecordChange::Kind::Landblock: return "landblock";
    // Entry leaves the switch and reaches the final return, as does any value outside the listed
    // kinds.
    case RecordChange::Kind::Entry: break;
  }
  return "entry";
}

namespace {

template <class T, class Write>
void describe_pair(RecordSink& out, std::string_view name, const std::pair<T, T>& pair,
                   Write write) {
  // Writes name followed by a two-element array: the pair's first value, then its second.
  out.key(name);
  out.begin_array();
  write(pair.first);
  write(pair.second);
  out.end_array();
}

void describe_entry_change(RecordSink& out, const Difference& d) {
  out.key("key");
  out.text(d.key);
  out.key("change");
  // Added is written as "+", removed as "-", and any other kind as "~".
  out.text(d.kind == Difference::Kind::Added     ? "+"
           : d.kind == Difference::Kind::Removed ? "-"
                                                 : "~");
  const auto number = [&](std::uint64_t v) { out.unsigned_integer(v); };
  // Each of size, type and pruned is written only when the difference holds it.
  if (d.size) describe_pair(out, "size", *d.size, number);
  if (d.type) describe_pair(out, "type", *d.type, number);
  if (d.pruned) describe_pair(out, "pruned", *d.pruned, [&](bool v) { out.boolean(v); });
}

void describe_record_fields(RecordSink& out, const RecordChange& c) {
  out.key("key");
  // A landblock's key is narrowed to 16 bits and written as a landblock. Every other kind writes
  // its key as a plain number.
  if (c.kind == RecordChange::Kind::Landblock) {
    out.landblock(static_cast<std::uint16_t>(c.key));
  } else {
    out.unsigned_integer(c.key);
  }
  out.key("change");
  // The change is written as the single character that its enumerator's value gives.
  const char change = static_cast<char>(c.change);
  out.text(std::string_view(&change, 1));
  if (c.name) {
    out.key("name");
    out.text(*c.name);
  }
  // The height and terrain word counts are written only for a changed landblock. Added or removed
  // ones leave them out.
  if (c.kind == RecordChange::Kind::Landblock && c.change == RecordChange::Change::Changed) {
    out.key("heights");
    out.unsigned_integer(c.heights);
    out.key("terrain_words");
    out.unsigned_integer(c.terrain_words);
  }
  out.key("fields");
  out.begin_array();
  for (const auto& f : c.fields) {
    out.begin_object();
    out.key("field");
    out.text(f.field);
    // A field present on one side only has no old or no new member, rather than a null.
    if (f.old_value) out.member("old", [&](RecordSink& s) { describe_value(s, *f.old_value); });
    if (f.new_value) out.member("new", [&](RecordSink& s) { describe_value(s, *f.new_value); });
    out.end_object();
  }
  out.end_array();
}

}  // namespace

void describe_change(RecordSink& out, const RecordChange& change) {
  out.begin_object();
  out.key("kind");
  out.text(record_kind_name(change.kind));
  if (change.kind == RecordChange::Kind::Entry) {
    // An Entry change is written from its entry difference, which the caller must have set.
    describe_entry_change(out, *change.entry);
  } else {
    describe_record_fields(out, change);
  }
  out.end_object();
}

namespace record_diff_detail {

// With no open container the value gets no name, so the root object's members start paths of their
// own. In an array, the element index is appended and then advanced. In an object, the pending key
// is appended after a dot, or starts the path when it is empty.
void FieldSink::enter() {
  if (levels_.empty()) return;
  Level& top = levels_.back();
  if (top.array) {
    path_ += fmt::format("[{}]", top.next++);
    return;
  }
  if (!path_.empty()) path_ += '.';
  path_ += pending_;
}

void FieldSink::begin_object() {
  // The length is taken before enter, so that closing this container cuts the path back to what it
  // was outside it, the container's name included.
  const std::size_t size = path_.size();
  enter();
  levels_.push_back({size, false});
}

void FieldSink::begin_array() {
  const std::size_t size = path_.size();
  enter();
  levels_.push_back({size, true});
}

// Arrays and objects close the same way: the path returns to its length before the container's
// name, and the level is dropped.
void FieldSink::end_object() {
  path_.resize(levels_.back().path_size);
  levels_.pop_back();
}

void FieldSink::end_array() { end_object(); }

void FieldSink::key(std::string_view name) { pending_.assign(name); }

void FieldSink::leaf(RecordValue value) {
  // For example, begin_object, key "properties", begin_object, key "int", begin_object, key "19",
  // integer(5) records ("properties.int.19", 5). The path is then cut back to "properties.int" for
  // the next key.
  const std::size_t size = path_.size();
  enter();
  out_.emplace_back(path_, std::move(value));
  path_.resize(size);
}

void compare_fields(const Fields& a, const Fields& b,
                    const std::function<std::string(std::string_view)>& rename,
                    std::vector<FieldChange>& changes) {
  // Each list's paths index its positions, and the first of a repeated path wins. done_b marks the
  // fields of b already paired with one of a's.
  std::unordered_map<std::string_view, std::size_t> in_a, in_b;
  for (std::size_t i = 0; i < a.size(); ++i) in_a.emplace(a[i].first, i);
  for (std::size_t j = 0; j < b.size(); ++j) in_b.emplace(b[j].first, j);
  std::vector<bool> done_b(b.size());
  const auto note = [&](std::string_view path, const RecordValue* x, const RecordValue* y) {
    std::string name = rename(path);
    // A field whose shown name is empty is still consumed, but it is not reported.
    if (name.empty()) return;
    FieldChange c{std::move(name), {}, {}};
    if (x) c.old_value = *x;
    if (y) c.new_value = *y;
    changes.push_back(std::move(c));
  };
  // Both lists come from one describe function, so a field of one alone is
  // met where the other list's order puts it.
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // The merge keeps describe order: a field of a alone is reported as removed where it stands, a
    // field of b alone as added before a's next shared field, and a shared field is compared
    // wherever its partner in b lies. For example, a = [x, y] and b = [y, z, x] give x and y
    // compared, then z added.
    if (j < b.size() && done_b[j]) {
      ++j;
    } else if (i < a.size()) {
      const auto found = in_b.find(a[i].first);
      if (found == in_b.end()) {
        note(a[i].first, &a[i].second, nullptr);
        ++i;
      } else if (j < b.size() && !in_a.contains(b[j].first)) {
        note(b[j].first, nullptr, &b[j].second);
        ++j;
      } else {
        const auto& y = b[found->second].second;
        if (!same_value(a[i].second, y)) note(a[i].first, &a[i].second, &y);
        done_b[found->second] = true;
        ++i;
      }
    } else {
      // Once a is used up, each of b's unpaired fields is reported as added, in b's order.
      note(b[j].first, nullptr, &b[j].second);
      ++j;
    }
  }
}

}  // namespace record_diff_detail
}  // namespace vandrel::dat
