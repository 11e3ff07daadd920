#pragma once
// ProgressReports: draws a library operation's progress reports on one
// ProgressLine, begun anew whenever the totals change (the operation has
// moved on to another pass). Not thread-safe, like ProgressLine: the
// library calls it on the caller's thread.

#include <optional>

#include "vandrel/dat/archive/progress.hpp"
#include "io/progress_line.hpp"

namespace vandrel::tools {

class ProgressReports {
 public:
  void operator()(const dat::Progress& progress) {
    if (!line_ || progress.total != total_ || progress.bytes_total != bytes_total_) {
      line_.reset();
      line_.emplace(progress.total, progress.bytes_total, "entries");
      total_ = progress.total;
      bytes_total_ = progress.bytes_total;
    }
    line_->update(progress.done, progress.bytes_done);
  }
 private:
  std::optional<ProgressLine> line_;
  std::uint64_t total_ = 0;
  std::uint64_t bytes_total_ = 0;
};

}  // namespace vandrel::tools
