/*
 * Runs the library's VRA output routine with the tool's output writer as the archive's sink, and
 * turns the routine's failures into the commands' reports. OutputFileTarget opens an OutputFile
 * when the routine asks for a sink. It wraps a duplicated descriptor of that file in an OutputSink
 * and commits the file when the routine finishes. The target keeps its own failures as full
 * reports and hands the routine only an output error. write_streamed_archive wraps the caller's
 * fill so that fill's report is kept the same way. It then chooses which kept report to return
 * from the step at which the routine stopped.
 */
#include "io/archive_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/text.hpp"
#include "vandrel/dat/vra/vra_output.hpp"

namespace vandrel::tools {
namespace {

using dat::File;
using dat::IoError;

// The output writer as the routine's output. Its own failures are reports,
// kept here; the routine sees a stand-in error.
class OutputFileTarget final : public dat::VraOutput {
 public:
  explicit OutputFileTarget(const Path& path) : path_(path) {}

  // Called by the routine to get its sink. The OutputFile must be emplaced first, since the sink
  // holds a reference to it.
  dat::DatResult<dat::ArchiveSink*> open() override {
    auto out = OutputFile::open(path_);
    if (!out) return keep(std::move(out.error()));
    out_.emplace(std::move(*out));
    // The sink closes its own descriptor; the output file keeps the other.
    const int fd = ::fcntl(out_->fd(), F_DUPFD_CLOEXEC, 0);
    // A failed duplication is not kept as a report, so the caller reports it from the routine's
    // own error rather than from failure().
    if (fd < 0) return std::unexpected(dat::DatError(IoError::from_errno(errno)));
    sink_.emplace(*out_, File::from_fd(fd));
    return &*sink_;
  }
  dat::DatResult<void> commit() override {
    if (auto committed = out_->commit(); !committed) return keep(std::move(committed.error()));
    return {};
  }
  std::optional<Report>& failure() { return failure_; }

 private:
  // Stores the full report, causes included, for write_streamed_archive, and gives the routine
  // only an output error carrying its message.
  std::unexpected<dat::DatError> keep(Report report) {
    failure_ = std::move(report);
    return std::unexpected(dat::DatError::output(failure_->message()));
  }

  // Held by reference: the path given to the constructor must outlive the target, as it does in
  // write_streamed_archive, where the target is a local.
  const Path& path_;
  std::optional<OutputFile> out_;
  std::optional<OutputSink> sink_;
  std::optional<Report> failure_;
};

}  // namespace

dat::DatResult<void> OutputSink::write_at(std::span<const std::byte> bytes,
                                          std::uint64_t offset) {
  if (auto written = file_.write_all_at(bytes, offset); !written) {
    return std::unexpected(dat::DatError(written.error()));
  }
  return {};
}

dat::DatResult<void> OutputSink::close() {
  if (auto closed = file_.close(); !closed) return std::unexpected(dat::DatError(closed.error()));
  return {};
}

std::expected<void, Report> write_streamed_archive(
    const Path& output, bool compress, std::span<const Path> reading,
    const std::function<std::expected<void, Report>(dat::VraStreamWriter&)>& fill,
    OutputFailures failures) {
  const bool naming = failures == OutputFailures::NamingTheOutput;
  const std::string named = fmt::format("could not write {}", quote(output.native()));
  OutputFileTarget target(output);
  // The routine carries only a DatError back, so fill's report is parked here; the Fill case below
  // depends on it being set.
  std::optional<Report> fill_failure;
  auto written = dat::write_vra_output(
      output, reading, compress, target, [&](dat::VraStreamWriter& writer) -> dat::DatResult<void> {
        auto filled = fill(writer);
        if (filled) return {};
        fill_failure = std::move(filled.error());
        return std::unexpected(dat::DatError::other(fill_failure->message()));
      });
  if (written) return {};
  const dat::DatError& error = written.error().error;
  // Refusals come first and unwrapped, and a failure at the Fill step returns fill's own report
  // unchanged.
  switch (written.error().step) {
    case dat::VraOutputStep::Refused:
      return std::unexpected(error.is_refusal() ? Report::refusal(error.message()) : Report(error));
    case dat::VraOutputStep::Fill:
      return std::unexpected(std::move(*fill_failure));
    default:
      break;
  }
  // A report kept by the target means the output file itself failed to open or to commit.
  if (auto& report = target.failure()) {
    // Failures of the output itself read as the archive writer's I/O errors
    // do: the message, then the system's text.
    if (naming) return std::unexpected(std::move(*report).context(named));
    // A report without causes gains its own message as its cause. For example, a message M becomes
    // "IO error: M" with cause M, and is then placed under "Failed to write VRA file".
    if (report->causes().empty()) {
      report = Report(fmt::format("IO error: {}", report->message()), {report->message()});
    }
    return std::unexpected(std::move(*report).context("Failed to write VRA file"));
  }
  // Any other error from the routine, a failed descriptor duplication included, is wrapped whole.
  return std::unexpected(Report(error).context(naming ? named : "Failed to write VRA file"));
}

}  // namespace vandrel::tools
