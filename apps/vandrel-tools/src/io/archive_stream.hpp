#pragma once
// The front end of the library's parallel VRA writer, behind vra-pack and
// convert: the output writer as its sink, progress on a terminal.
//
//   write_streamed_archive(output, compress, {}, [&](dat::VraStreamWriter& writer) {
//     return stream_entries(std::span(items), options, writer,
//                           [](const Item& i) { return StreamEntry{...}; },     // describe
//                           [](const Item& i) { return read_content(i); });     // read
//   });

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <optional>
#include <type_traits>

#include "vandrel/dat/vra/archive_sink.hpp"
#include "vandrel/dat/vra/parallel_writer.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "cli/cli.hpp"
#include "io/output_file.hpp"
#include "io/progress_line.hpp"
#include "support/report.hpp"

namespace vandrel::tools {

using dat::ByteBuffer;
using StreamEntry = dat::VraStreamEntry;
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

// The library's parallel writer with progress on a terminal: a read error
// ends the run with its report unchanged; a write error comes under "Failed
// to write VRA file".
template <class Item, class Describe, class Read,
          class E = typename std::invoke_result_t<Read&, const Item&>::error_type>
std::expected<void, E> stream_entries(std::span<const Item> items,
                                           const StreamOptions& options,
                                           dat::VraStreamWriter& writer, Describe&& describe,
                                           Read&& read) {
  std::uint64_t total_bytes = 0;
  for (const Item& item : items) total_bytes += describe(item).size;
  ProgressLine progress(items.size(), total_bytes);
  auto written = dat::write_vra_entries(items, options, writer, describe, read,
                                        [&](const dat::Progress& done) {
                                          progress.update(done.done, done.bytes_done);
                                        });
  return written;
}

// Opens the output through the output writer, lets `fill` add the entries to
// a stream writer over it (through an OutputSink), finishes the archive and puts it in place; the
// output is untouched unless everything succeeded. An output that is one of
// the archives `reading` is refused first. Failures to create, finish or
// place the archive come under "Failed to write VRA file" (vra-pack's
// wording), or with NamingTheOutput under "could not write {output:?}" with
// the system's error once as the cause; fill's errors pass unchanged.
enum class OutputFailures { AsTheWriter, NamingTheOutput };
std::expected<void, Report> write_streamed_archive(
    const Path& output, bool compress, std::span<const Path> reading,
    const std::function<std::expected<void, Report>(dat::VraStreamWriter&)>& fill,
    OutputFailures failures = OutputFailures::AsTheWriter);

}  // namespace vandrel::tools
