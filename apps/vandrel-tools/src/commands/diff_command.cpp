// diff: two archives (DAT or VRA, in any mix) compared entry by entry
// (dat::diff). One line for each difference, in key order: "+ {key}" for an
// entry only in B, "- {key}" for one only in A, and for an entry in both
// "~ {key} ({} -> {} bytes)", "~ {key} (type {:X} -> {:X})", "~ {key}
// (pruned {} -> {})", in that order, for what changed. The run ends like
// cmp: status 0 when nothing differs, 1 when something does.

#include <exception>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/archive/diff.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "commands/commands.hpp"
#include "commands/progress_reports.hpp"
#include "commands/record_diff_command.hpp"
#include "io/standard_output.hpp"

namespace vandrel::tools {

void print_difference(const dat::Difference& d) {
  switch (d.kind) {
    case dat::Difference::Kind::Added:
      print_out("+ {}\n", d.key);
      return;
    case dat::Difference::Kind::Removed:
      print_out("- {}\n", d.key);
      return;
    case dat::Difference::Kind::Changed:
      break;
  }
  if (d.size) print_out("~ {} ({} -> {} bytes)\n", d.key, d.size->first, d.size->second);
  if (d.type) print_out("~ {} (type {:X} -> {:X})\n", d.key, d.type->first, d.type->second);
  if (d.pruned) print_out("~ {} (pruned {} -> {})\n", d.key, d.pruned->first, d.pruned->second);
}

namespace {

// Opens both archives at once (one after the other when no thread can be
// started): a DAT's directory is read as it opens. A's failure is the one
// reported when both fail, and when B fails to open, A's listing failure
// (which the diff would meet first) is.
std::expected<std::pair<dat::Archive, dat::Archive>, Report> open_both(const Diff& args) {
  std::optional<dat::DatResult<dat::Archive>> opened_b;
  std::exception_ptr failed_b;
  const auto open_b = [&] {
    try {
      opened_b.emplace(dat::Archive::open(args.b));
    } catch (...) {
      failed_b = std::current_exception();
    }
  };
  std::optional<std::jthread> opening_b = common::try_start_thread(open_b);
  auto a = dat::Archive::open(args.a);
  if (opening_b) {
    opening_b->join();
  } else {
    open_b();
  }
  if (failed_b) std::rethrow_exception(failed_b);
  if (!a) return std::unexpected(Report(a.error()));
  auto& b = *opened_b;
  if (!b) {
    if (auto listed = dat::list_entries(*a); !listed) return std::unexpected(Report(listed.error()));
    return std::unexpected(Report(b.error()));
  }
  return std::pair<dat::Archive, dat::Archive>{std::move(*a), std::move(*b)};
}

}  // namespace

CommandResult run_diff(const Diff& args) {
  auto opened = open_both(args);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (args.records) return run_record_diff(args, opened->first, opened->second);
  ProgressReports progress;
  auto counts = dat::diff(
      opened->first, opened->second, {.threads = thread_count(args.threads)},
      {.progress = [&](const dat::Progress& p) { progress(p); },
       .skip =
           [&](std::string_view key, const dat::DatError& why) {
             print_error("skip: {}: {}\n", key, why.message());
           },
       .difference =
           [&](const dat::Difference& d) {
             print_difference(d);
           }});
  if (!counts) return std::unexpected(Report(counts.error()));
  print_out("{} added, {} removed, {} changed, {} unchanged\n", counts->added, counts->removed,
            counts->changed, counts->unchanged);
  if (counts->skipped != 0) {
    return std::unexpected(
        Report(fmt::format("entries that could not be read: {}", counts->skipped)));
  }
  if (counts->differ()) return std::unexpected(Report::silent());
  return {};
}

}  // namespace vandrel::tools
