#pragma once
// The parallel streaming VRA writer: entries are read (and, with compression
// on, zstd-compressed) by a pool of threads, a bounded window of them in
// flight, and appended by the calling thread in the order given, so the
// archive is the same for any thread count and memory does not grow with the
// input's total size.
//
//   FileSink sink(std::move(file));
//   auto writer = VraStreamWriter::create(sink, options.compress);
//   auto written = write_vra_entries(std::span(items), options, *writer,
//       [](const Item& i) { return VraStreamEntry{...}; },   // describe
//       [](const Item& i) { return read_content(i); });      // read
//   ... std::move(*writer).finish();

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"

namespace vandrel::dat {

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
  std::span<const std::byte> bytes() const { return {raw_ ? raw_.get() : vector_.data(), size_}; }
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
struct VraStreamEntry {
  std::string_view label;
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  bool pruned = false;
  std::uint64_t size = 0;  // expected content bytes: the window's cost and the progress
};

struct ParallelWriteOptions {
  bool compress = false;
  // Readers and compressors; 0: the online CPUs; 1 runs everything on the
  // calling thread.
  unsigned threads = 0;
};

// One entry's stored form, ready to append.
struct EncodedVraEntry {
  std::uint64_t content_size = 0;
  ByteBuffer stored;
  bool compressed = false;
};

// The writers' storage rule applied to one content on the calling thread
// (one encoder per thread): the content itself, or its zstd frame.
EncodedVraEntry encode_vra_entry(const VraStreamEntry& entry, ByteBuffer content, bool compress);

// The bytes in flight at most (plus one entry larger than this, alone).
inline constexpr std::uint64_t kVraStreamWindowBytes = 32ull << 20;

// The context of the writer's failures to append.
inline constexpr std::string_view kVraWriteFailed = "Failed to write VRA file";

// Reads every item with `read` (item -> std::expected<ByteBuffer, E>, E made
// from a DatError), encodes it and appends it to the writer in item order.
// A read error ends the run with that error unchanged; an append error with
// the writer's error in the context "Failed to write VRA file". Progress
// counts entries and content bytes, once per entry appended and while the
// calling thread waits; its false ends the run with Stopped.
template <class Item, class Describe, class Read,
          class E = typename std::invoke_result_t<Read&, const Item&>::error_type>
std::expected<void, E> write_vra_entries(std::span<const Item> items,
                                         const ParallelWriteOptions& options,
                                         VraStreamWriter& writer, Describe&& describe, Read&& read,
                                         const ProgressCallback& progress = {}) {
  Progress done{.total = items.size()};
  for (const Item& item : items) done.bytes_total += describe(item).size;
  std::expected<void, E> outcome;
  const auto go_on = [&] {
    if (progress(done)) return true;
    outcome = std::unexpected(E(DatError::stopped()));
    return false;
  };
  common::ordered_pipeline(
      items,
      common::PipelineOptions{.threads = options.threads,
                              .max_bytes_in_flight = kVraStreamWindowBytes,
                              .waiting = progress ? std::function<bool()>(go_on) : nullptr,
                              .waiting_interval = kProgressInterval},
      [&](const Item& item) { return describe(item).size; },
      [&](const Item& item) -> std::expected<EncodedVraEntry, E> {
        auto content = read(item);
        if (!content) return std::unexpected(std::move(content.error()));
        return encode_vra_entry(describe(item), std::move(*content), options.compress);
      },
      [&](const Item& item, std::expected<EncodedVraEntry, E>&& result) {
        if (!result) {
          outcome = std::unexpected(std::move(result.error()));
          return false;
        }
        const VraStreamEntry entry = describe(item);
        auto added =
            writer.add_encoded(entry.label, entry.file_id, entry.type_id, result->content_size,
                               result->stored.bytes(), result->compressed, entry.pruned);
        if (!added) {
          outcome = std::unexpected(
              E(DatError::in_context(std::string(kVraWriteFailed), std::move(added.error()))));
          return false;
        }
        ++done.done;
        done.bytes_done += result->content_size;
        return go_on();
      });
  return outcome;
}

}  // namespace vandrel::dat
