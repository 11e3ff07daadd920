#pragma once
// The streaming engine behind vra-pack and convert: entries are read (and,
// with compression on, zstd-compressed) by a pool of threads, a bounded
// window of them in flight, and appended by the calling thread in the order
// given, so the archive is the same for any thread count and memory does not
// grow with the input's total size.
//
//   write_streamed_archive(output, compress, {}, [&](ArchiveSink& sink) {
//     return stream_entries(std::span(items), options, sink,
//                           [](const Item& i) { return StreamEntry{...}; },     // describe
//                           [](const Item& i) { return read_content(i); });     // read
//   });

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/tools/cli.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/tools/output_file.hpp"
#include "vandrel/tools/progress_line.hpp"
#include "vandrel/tools/report.hpp"

namespace vandrel::tools {

// Owned bytes. A buffer made with a size is left uninitialised: whoever makes
// it writes every byte before reading any.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size)
      : raw_(size != 0 ? new std::byte[size] : nullptr), size_(size) {}
  explicit ByteBuffer(std::vector<std::byte> bytes) : vector_(std::move(bytes)) {
    size_ = vector_.size();
  }

  std::span<std::byte> writable() { return {data(), size_}; }
  std::span<const std::byte> bytes() const {
    return {raw_ ? raw_.get() : vector_.data(), size_};
  }
  std::size_t size() const { return size_; }
  // Keeps only the first `size` bytes (no reallocation).
  void shrink(std::size_t size) { size_ = std::min(size, size_); }

 private:
  std::byte* data() { return raw_ ? raw_.get() : vector_.data(); }
  std::unique_ptr<std::byte[]> raw_;
  std::vector<std::byte> vector_;
  std::size_t size_ = 0;
};

// What the writer needs to know of one entry besides its content.
struct StreamEntry {
  std::string_view label;
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  bool pruned = false;
  std::uint64_t size = 0;  // expected content bytes: the window's cost and the progress
};

struct StreamOptions {
  bool compress = false;
  unsigned threads = 1;  // readers and compressors; 1 runs everything on the calling thread
};

// One entry's stored form, ready to append.
struct EncodedEntry {
  std::uint64_t content_size = 0;
  ByteBuffer stored;
  bool compressed = false;
};

// The writers' storage rule applied to one content on the calling thread
// (one encoder per thread): the content itself, or its zstd frame.
EncodedEntry encode_entry(const StreamEntry& entry, ByteBuffer content, bool compress);

// Where stream_entries appends: the archive's stream writer and the output
// file under it, told of the bytes written so that it can write them behind.
struct ArchiveSink {
  dat::VraStreamWriter& writer;
  OutputFile& output;
};

// The bytes in flight at most (plus one entry larger than this, alone).
inline constexpr std::uint64_t kStreamWindowBytes = 32ull << 20;

// Reads every item with `read` (item -> std::expected<ByteBuffer, Report>),
// encodes it and appends it to the writer in item order. A read error ends
// the run with its report unchanged; a write error with the writer's error
// under "Failed to write VRA file". Shows progress on a terminal.
template <class Item, class Describe, class Read>
std::expected<void, Report> stream_entries(std::span<const Item> items,
                                           const StreamOptions& options,
                                           ArchiveSink& sink, Describe&& describe,
                                           Read&& read) {
  std::uint64_t total_bytes = 0;
  for (const Item& item : items) total_bytes += describe(item).size;
  ProgressLine progress(items.size(), total_bytes);
  std::uint64_t files_done = 0;
  std::uint64_t bytes_done = 0;
  std::expected<void, Report> outcome;
  common::ordered_pipeline(
      items, common::PipelineOptions{.threads = options.threads, .max_bytes_in_flight = kStreamWindowBytes},
      [&](const Item& item) { return describe(item).size; },
      [&](const Item& item) -> std::expected<EncodedEntry, Report> {
        auto content = read(item);
        if (!content) return std::unexpected(std::move(content.error()));
        return encode_entry(describe(item), std::move(*content), options.compress);
      },
      [&](const Item& item, std::expected<EncodedEntry, Report>&& result) {
        if (!result) {
          outcome = std::unexpected(std::move(result.error()));
          return false;
        }
        const StreamEntry entry = describe(item);
        auto added = sink.writer.add_encoded(entry.label, entry.file_id, entry.type_id,
                                        result->content_size, result->stored.bytes(),
                                        result->compressed, entry.pruned);
        if (!added) {
          outcome = std::unexpected(Report(added.error()).context("Failed to write VRA file"));
          return false;
        }
        sink.output.write_behind(sink.writer.bytes_written());
        progress.update(++files_done, bytes_done += result->content_size);
        return true;
      });
  progress.erase();
  return outcome;
}

// Opens the output through the output writer, lets `fill` add the entries to
// a stream writer over it (the sink), finishes the archive and puts it in place; the
// output is untouched unless everything succeeded. An output that is one of
// the archives `reading` is refused first. Failures to create, finish or
// place the archive come under "Failed to write VRA file"; fill's errors
// pass unchanged.
std::expected<void, Report> write_streamed_archive(
    const Path& output, bool compress, std::span<const Path> reading,
    const std::function<std::expected<void, Report>(ArchiveSink&)>& fill);

// The number of threads for a --threads value: the online CPUs when absent.
unsigned stream_threads(std::optional<unsigned> requested);

}  // namespace vandrel::tools
