#pragma once
// The command line's side of the library's VRA output routine
// (vandrel/dat/vra/vra_output.hpp), behind vra-pack and convert: the output
// writer as the archive's sink, and the routine's failures in the
// commands' words.
//
//   write_streamed_archive(output, compress, {}, [&](dat::VraStreamWriter& writer) {
//     ProgressLine progress(count, bytes);
//     auto added = dat::write_loose_files(files, label, writer, options, ...);  // or write_conversion
//     ...
//   });

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <utility>

#include "vandrel/dat/vra/archive_sink.hpp"
#include "vandrel/dat/vra/parallel_writer.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "cli/cli.hpp"
#include "io/output_file.hpp"
#include "support/report.hpp"

namespace vandrel::tools {

using dat::ByteBuffer;
using StreamOptions = dat::ParallelWriteOptions;

// The output writer as the archive's sink: positioned writes through a
// descriptor of its own, and each entry's bytes written behind as it lands.
class OutputSink final : public dat::ArchiveSink {
 public:
  OutputSink(OutputFile& output, dat::File file) : output_(output), file_(std::move(file)) {}
  dat::DatResult<void> write_at(std::span<const std::byte> bytes, std::uint64_t offset) override;
  void wrote(std::uint64_t end) override { output_.write_behind(end); }
  dat::DatResult<void> close() override;

 private:
  OutputFile& output_;
  dat::File file_;
};

// Writes the archive through the library's routine into the output writer:
// the refusals of a ".dat" output and of an output that is one of the
// archives `reading` come first and unwrapped; the output is untouched
// unless everything succeeded. Failures to create, finish or place the
// archive come under "Failed to write VRA file" (vra-pack's wording), or
// with NamingTheOutput under "could not write {output:?}" with the system's
// error once as the cause; fill's errors pass unchanged.
enum class OutputFailures { AsTheWriter, NamingTheOutput };
std::expected<void, Report> write_streamed_archive(
    const Path& output, bool compress, std::span<const Path> reading,
    const std::function<std::expected<void, Report>(dat::VraStreamWriter&)>& fill,
    OutputFailures failures = OutputFailures::AsTheWriter);

}  // namespace vandrel::tools
