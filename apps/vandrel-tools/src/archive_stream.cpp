/*
 * Applies the storage rule to one entry and sets up a streamed archive around the caller's fill.
 * It refuses an output that is also one of the inputs, opens the output file, hands a duplicated
 * descriptor to the stream writer, runs fill, then finishes and commits. Errors from the output
 * file and the writer come under one context line, while fill's own report passes through
 * unchanged.
 */
#include "vandrel/tools/archive_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "vandrel/tools/output_file.hpp"

namespace vandrel::tools {
namespace {

using dat::File;
using dat::IoError;

}  // namespace

EncodedEntry encode_entry(const StreamEntry& entry, ByteBuffer content, bool compress) {
  EncodedEntry encoded;
  encoded.content_size = content.size();
  if (compress) {
    // thread_local gives each pipeline worker its own encoder, so concurrent work calls never
    // share one.
    thread_local dat::VraEntryEncoder encoder;
    // Only the pages the frame reaches are ever touched.
    ByteBuffer frame(dat::vra_frame_bound(content.size()));
    // When encode yields no size, the frame is dropped and the raw content is stored instead, with
    // compressed left false.
    if (auto n = encoder.encode(entry.label, entry.file_id, content.bytes(), frame.writable())) {
      frame.shrink(*n);
      encoded.stored = std::move(frame);
      encoded.compressed = true;
      return encoded;
    }
  }
  encoded.stored = std::move(content);
  return encoded;
}

std::expected<void, Report> write_streamed_archive(
    const Path& output, bool compress, std::span<const Path> reading,
    const std::function<std::expected<void, Report>(ArchiveSink&)>& fill) {
  for (const Path& input : reading) {
    if (auto refused = refuse_archive_being_read(output, &input); !refused) return refused;
  }
  // Failures of the output itself read as the archive writer's I/O errors
  // do: the message, then the system's text.
  const auto failed = [](Report report) {
    // A report with no causes becomes "IO error: <message>" with the message as its cause, the
    // same shape as the writer's own I/O errors.
    if (report.causes().empty()) {
      report = Report(fmt::format("IO error: {}", report.message()), {report.message()});
    }
    return std::unexpected(std::move(report).context("Failed to write VRA file"));
  };
  const auto writer_failed = [](const dat::DatError& error) {
    return std::unexpected(Report(error).context("Failed to write VRA file"));
  };
  auto out = OutputFile::open(output);
  if (!out) return failed(std::move(out.error()));
  // The stream writer closes its own descriptor; the output file keeps the other.
  const int fd = ::fcntl(out->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return writer_failed(dat::DatError(IoError::from_errno(errno)));
  auto writer = dat::VraStreamWriter::create(File::from_fd(fd), compress);
  if (!writer) return writer_failed(writer.error());
  ArchiveSink sink{*writer, *out};
  if (auto filled = fill(sink); !filled) return filled;
  // Commit runs only after finish has succeeded; every earlier return leaves the output
  // uncommitted.
  if (auto finished = std::move(*writer).finish(); !finished) return writer_failed(finished.error());
  if (auto committed = out->commit(); !committed) return failed(std::move(committed.error()));
  return {};
}

unsigned stream_threads(std::optional<unsigned> requested) {
  // An explicit 0 is raised to 1, which runs the pipeline inline on the calling thread.
  return requested ? std::max(1u, *requested) : common::online_cpus();
}

}  // namespace vandrel::tools
