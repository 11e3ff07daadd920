/*
 * Produces a VRA archive at an output path. It refuses forbidden targets, opens a sink, streams
 * entries through a caller-supplied fill, finishes the index and then commits. ReplacingVraOutput
 * supplies a sink backed by a ReplacingFile. write_vra_output tags each failure with the step
 * where it happened, so that write_vra_file can choose whether to wrap the error in context.
 */
#include "vandrel/dat/vra/vra_output.hpp"

#include <string>

#include <fmt/format.h>

#include "vandrel/dat/io/archive_being_read.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/vra/parallel_writer.hpp"

namespace vandrel::dat {
namespace {

std::unexpected<VraOutputError> failed(VraOutputStep step, DatError error) {
  return std::unexpected(VraOutputError{step, std::move(error)});
}

}  // namespace

// A failed create leaves file_ and sink_ unset. commit dereferences file_ without a check, so it
// needs a prior successful open.
DatResult<ArchiveSink*> ReplacingVraOutput::open() {
  auto file = ReplacingFile::create(target_);
  if (!file) return std::unexpected(DatError(file.error()));
  file_.emplace(std::move(*file));
  sink_ = std::make_unique<FileSink>(file_->file());
  return sink_.get();
}

DatResult<void> ReplacingVraOutput::commit() {
  if (auto committed = file_->commit(); !committed) {
    return std::unexpected(DatError(committed.error()));
  }
  return {};
}

// A path whose extension is dat is refused, so that the result is never later opened as a DAT
// archive; any other path passes.
DatResult<void> refuse_dat_output(const std::filesystem::path& output) {
  // The rule by which an archive is opened as a DAT archive.
  if (!has_extension(output, "dat")) return {};
  return std::unexpected(DatError::bad_input(
      fmt::format("Refusing to write a VRA archive to {}: a .dat path is opened as a DAT archive",
                  quote(output.native()))));
}

std::expected<void, VraOutputError> write_vra_output(const std::filesystem::path& output,
                                                     std::span<const std::filesystem::path> reading,
                                                     bool compress, VraOutput& target,
                                                     const VraFill& fill) {
  // All refusals are checked before target.open, so a refused output never has its sink opened.
  if (auto refused = refuse_dat_output(output); !refused) {
    return failed(VraOutputStep::Refused, std::move(refused.error()));
  }
  for (const auto& input : reading) {
    if (auto refused = refuse_archive_being_read(output, input); !refused) {
      return failed(VraOutputStep::Refused, std::move(refused.error()));
    }
  }
  auto sink = target.open();
  if (!sink) return failed(VraOutputStep::Open, std::move(sink.error()));
  // create writes the placeholder header to the sink before fill adds any entry.
  auto writer = VraStreamWriter::create(**sink, compress);
  if (!writer) return failed(VraOutputStep::Write, std::move(writer.error()));
  if (auto filled = fill(*writer); !filled) {
    return failed(VraOutputStep::Fill, std::move(filled.error()));
  }
  // finish consumes the writer and writes the metadata, index and final header. Commit only
  // happens after that has succeeded.
  if (auto finished = std::move(*writer).finish(); !finished) {
    return failed(VraOutputStep::Write, std::move(finished.error()));
  }
  if (auto committed = target.commit(); !committed) {
    return failed(VraOutputStep::Commit, std::move(committed.error()));
  }
  return {};
}

DatResult<void> write_vra_file(const std::filesystem::path& output,
                               std::span<const std::filesystem::path> reading, bool compress,
                               const VraFill& fill) {
  ReplacingVraOutput target(output);
  auto written = write_vra_output(output, reading, compress, target, fill);
  if (written) return {};
  VraOutputError& error = written.error();
  // Refusals and fill errors are returned unchanged. Open, write and commit failures are wrapped
  // in context under kVraWriteFailed.
  if (error.step == VraOutputStep::Refused || error.step == VraOutputStep::Fill) {
    return std::unexpected(std::move(error.error));
  }
  return std::unexpected(
      DatError::in_context(std::string(kVraWriteFailed), std::move(error.error)));
}

}  // namespace vandrel::dat
