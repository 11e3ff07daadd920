// verify: reads and checks a whole archive (dat::verify_archive), one line
// "{where}: {what}" per problem found, then the count.

#include "vandrel/dat/archive/verify_archive.hpp"
#include "commands/commands.hpp"
#include "commands/progress_reports.hpp"
#include "io/standard_output.hpp"

namespace vandrel::tools {

CommandResult run_verify(const Verify& args) {
  ProgressReports progress;
  auto summary = dat::verify_archive(
      args.path, {.namespace_label = args.namespace_label, .threads = thread_count(args.threads)},
      {.progress = [&](const dat::Progress& p) { progress(p); },
       .problem =
           [&](std::string_view where, std::string_view what) {
             print_out("{}: {}\n", where, what);
           }});
  if (!summary) return std::unexpected(Report(summary.error()));
  if (summary->problems == 0) {
    print_out("Verified {} entries: no problems found\n", summary->entries);
    return {};
  }
  print_out("Verified {} entries: {} problems found\n", summary->entries, summary->problems);
  return std::unexpected(Report::silent());
}

}  // namespace vandrel::tools
