#pragma once
// write_vra_output: the one way a new VRA archive is written to a path, for
// every front end (vra-pack, convert, the Python module). In order:
//  1. An output named ".dat" (in any case) is refused: every command would
//     open it as a DAT archive.
//  2. An output that is one of the archives being read is refused.
//  3. The output opens the sink the archive goes through, `fill` adds the
//     entries to a stream writer over it, the writer finishes the archive,
//     and the output puts it in place.
// The target is untouched unless every step succeeded. A failure says at
// which step it came, so that a front end can word it its own way.
//
//   ReplacingVraOutput target(path);
//   auto written = write_vra_output(path, inputs, compress, target,
//       [&](VraStreamWriter& writer) { return write_conversion(..., writer, ...); });

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/replacing_file.hpp"
#include "vandrel/dat/vra/archive_sink.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"

namespace vandrel::dat {

// Where the archive goes: a front end's own safe output writer, say.
class VraOutput {
 public:
  virtual ~VraOutput() = default;
  // Makes the file the archive is written into, and the sink over it.
  virtual DatResult<ArchiveSink*> open() = 0;
  // The archive is complete (its sink closed): it takes the target's place.
  virtual DatResult<void> commit() = 0;
};

// A plain file that takes the target's name only once complete (see
// ReplacingFile), for callers without an output writer of their own.
class ReplacingVraOutput final : public VraOutput {
 public:
  explicit ReplacingVraOutput(std::filesystem::path target) : target_(std::move(target)) {}
  DatResult<ArchiveSink*> open() override;
  DatResult<void> commit() override;

 private:
  std::filesystem::path target_;
  std::optional<ReplacingFile> file_;
  std::unique_ptr<FileSink> sink_;
};

enum class VraOutputStep {
  Refused,  // steps 1 and 2: the refusal itself
  Open,     // the output could not be made
  Write,    // the stream writer failed to start or to finish the archive
  Fill,     // fill's own error, unchanged
  Commit,   // the finished archive could not be put in place
};

struct VraOutputError {
  VraOutputStep step;
  DatError error;
};

// Step 1 alone, for a front end that refuses before any other work:
// "Refusing to write a VRA archive to {:?}: a .dat path is opened as a DAT
// archive" (BadInput).
DatResult<void> refuse_dat_output(const std::filesystem::path& output);

using VraFill = std::function<DatResult<void>(VraStreamWriter& writer)>;

std::expected<void, VraOutputError> write_vra_output(const std::filesystem::path& output,
                                                     std::span<const std::filesystem::path> reading,
                                                     bool compress, VraOutput& target,
                                                     const VraFill& fill);

// write_vra_output into a ReplacingVraOutput; failures of the output and of
// the writer come under "Failed to write VRA file", refusals and fill's
// errors as they are.
DatResult<void> write_vra_file(const std::filesystem::path& output,
                               std::span<const std::filesystem::path> reading, bool compress,
                               const VraFill& fill);

}  // namespace vandrel::dat
