#include "io/archive_stream.hpp"

#include "support/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "io/output_file.hpp"

namespace vandrel::tools {
namespace {

using dat::File;
using dat::IoError;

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
  for (const Path& input : reading) {
    if (auto refused = refuse_archive_being_read(output, &input); !refused) return refused;
  }
  // Failures of the output itself read as the archive writer's I/O errors
  // do: the message, then the system's text.
  const auto failed = [&](Report report) {
    if (naming) return std::unexpected(std::move(report).context(named));
    if (report.causes().empty()) {
      report = Report(fmt::format("IO error: {}", report.message()), {report.message()});
    }
    return std::unexpected(std::move(report).context("Failed to write VRA file"));
  };
  const auto writer_failed = [&](const dat::DatError& error) {
    return std::unexpected(Report(error).context(naming ? named : "Failed to write VRA file"));
  };
  auto out = OutputFile::open(output);
  if (!out) return failed(std::move(out.error()));
  // The sink closes its own descriptor; the output file keeps the other.
  const int fd = ::fcntl(out->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return writer_failed(dat::DatError(IoError::from_errno(errno)));
  OutputSink sink(*out, File::from_fd(fd));
  auto writer = dat::VraStreamWriter::create(sink, compress);
  if (!writer) return writer_failed(writer.error());
  if (auto filled = fill(*writer); !filled) return filled;
  if (auto finished = std::move(*writer).finish(); !finished) return writer_failed(finished.error());
  if (auto committed = out->commit(); !committed) return failed(std::move(committed.error()));
  return {};
}



}  // namespace vandrel::tools
