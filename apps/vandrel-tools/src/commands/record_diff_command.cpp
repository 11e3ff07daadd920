// diff --records: one line per change, in the order diff_records hands
// them out (by kind, then key):
//   "+ weenie 12345 \"Name\"", "- spell 42 \"Fire Bolt I\"",
//   "~ weenie 12345 \"Name\": int[19] 100 -> 120; -bool[3]; +float[7] 1.5",
//   "~ landblock 0xA9B4: 4 heights, 2 terrain words changed; object 3: x 12.5 -> 13",
// and an entry as diff prints it. Then, when anything changed or could not
// be read, one summary line of counts per kind. With --jsonl, one JSON
// object per change instead and no summary. Records that could not be read
// are "skip: " lines on standard error; the run then fails (status 1) after
// the comparison, as it does, silently, when anything changed.

#include "commands/record_diff_command.hpp"

#include <string>

#include <fmt/format.h>

#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/archive/record_diff.hpp"
#include "io/standard_output.hpp"

namespace vandrel::tools {
namespace {

using Change = dat::RecordChange;

std::string record_key(const Change& c) {
  if (c.kind == Change::Kind::Landblock) return fmt::format("0x{:04X}", c.key);
  return fmt::format("{}", c.key);
}

std::string field_text(const dat::FieldChange& f) {
  if (!f.new_value) return fmt::format("-{}", f.field);
  if (!f.old_value) return fmt::format("+{} {}", f.field, dat::value_text(*f.new_value));
  return fmt::format("{} {} -> {}", f.field, dat::value_text(*f.old_value),
                     dat::value_text(*f.new_value));
}

std::string terrain_text(const Change& c) {
  std::string out;
  if (c.heights != 0) out = fmt::format("{} height{}", c.heights, c.heights == 1 ? "" : "s");
  if (c.terrain_words != 0) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} terrain word{}", c.terrain_words, c.terrain_words == 1 ? "" : "s");
  }
  if (!out.empty()) out += " changed";
  return out;
}

void print_change(const Change& c) {
  if (c.kind == Change::Kind::Entry) return print_difference(*c.entry);
  std::string line = fmt::format("{} {} {}", static_cast<char>(c.change),
                                 dat::record_kind_name(c.kind), record_key(c));
  if (c.name) line += fmt::format(" {}", dat::value_text(*c.name));
  std::string details = terrain_text(c);
  for (const auto& f : c.fields) {
    if (!details.empty()) details += "; ";
    details += field_text(f);
  }
  if (!details.empty()) line += fmt::format(": {}", details);
  print_out("{}\n", line);
}

void print_json_change(common::JsonWriter& w, const Change& c) {
  w.reset();
  dat::JsonRecordSink sink(w);
  dat::describe_change(sink, c);
  if (auto text = w.document()) print_out("{}\n", *text);
}

std::string summary(const dat::RecordDiffCounts& counts) {
  static constexpr const char* kNames[] = {"weenies", "spells", "spell sets", "landblocks",
                                           "entries"};
  std::string out;
  for (std::size_t k = 0; k < counts.kinds.size(); ++k) {
    const auto& n = counts.kinds[k];
    if (!out.empty()) out += "; ";
    out += fmt::format("{}: {} added, {} removed, {} changed", kNames[k], n.added, n.removed,
                       n.changed);
  }
  return out;
}

}  // namespace

CommandResult run_record_diff(const Diff& args, const dat::Archive& a, const dat::Archive& b) {
  common::JsonWriter writer(common::JsonLayout::Compact, common::InvalidText::Replace);
  auto counts = dat::diff_records(
      a, b, {.namespace_label = args.namespace_label, .threads = thread_count(args.threads)},
      {.skip = [](std::string_view text) { print_error("skip: {}\n", text); },
       .change =
           [&](const Change& c) {
             args.jsonl ? print_json_change(writer, c) : print_change(c);
           }});
  if (!counts) return std::unexpected(Report(counts.error()));
  if (!args.jsonl && (counts->differ() || counts->skipped != 0)) {
    print_out("{}\n", summary(*counts));
  }
  if (counts->skipped != 0) {
    return std::unexpected(
        Report(fmt::format("records that could not be read: {}", counts->skipped)));
  }
  if (counts->differ()) return std::unexpected(Report::silent());
  return {};
}

}  // namespace vandrel::tools
