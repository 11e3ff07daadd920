#pragma once
// The two VRA writers. VraStreamWriter stores each file's bytes the moment it
// is added (zstd-compressed where that is shorter) and keeps only the 60-byte
// index entries; finish() writes the namespace metadata, the sorted index and
// the final header. VraWriter collects contents in memory and, on write(),
// feeds them to a stream writer in index order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/dat/compress/zstd.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/vra/archive_sink.hpp"
#include "vandrel/dat/vra/flat_key_set.hpp"
#include "vandrel/dat/vra/vra_format.hpp"

namespace vandrel::dat {

inline constexpr int kVraCompressionLevel = 3;

// The (namespace, file id) pairs a writer has taken. An archive holds few
// namespaces, so they are numbered in the order first seen and each pair is
// one key of a flat set.
class NamespacedIds {
 public:
  struct Inserted {
    std::uint32_t namespace_index;  // into namespaces()
    bool is_new;                    // false when the pair was taken already
  };
  Inserted insert(const ResourceNamespace& ns, std::uint32_t file_id);
  const std::vector<ResourceNamespace>& namespaces() const { return namespaces_; }

 private:
  std::vector<ResourceNamespace> namespaces_;
  FlatKeySet keys_;
};

// zstd's worst-case frame length for a content of `content_size` bytes.
std::size_t vra_frame_bound(std::size_t content_size);

// The writers' storage rule for one content: one zstd frame at
// kVraCompressionLevel, without a dictionary, kept only when strictly shorter
// than the content. One encoder per thread; it reuses its context.
class VraEntryEncoder {
 public:
  VraEntryEncoder() : compressor_(kVraCompressionLevel) {}
  // Compresses `content` into `out` (at least vra_frame_bound bytes). The
  // frame's length when the frame is to be stored; none when the content is
  // stored as is: the frame is not shorter, or compression failed (then the
  // warning record "Compression failed for {label}:0x{id:08X}: {zstd's
  // error}" is emitted).
  std::optional<std::size_t> encode(std::string_view label, std::uint32_t file_id,
                                    std::span<const std::byte> content, std::span<std::byte> out);

 private:
  ZstdCompressor compressor_;
};

class VraStreamWriter {
 public:
  // Takes a newly created, empty file and writes the provisional header
  // (entry_count, index_offset and metadata_size all 0).
  static DatResult<VraStreamWriter> create(File file, bool compress);
  // The same through a sink the caller keeps alive until finish() returns.
  static DatResult<VraStreamWriter> create(ArchiveSink& sink, bool compress);

  DatResult<void> add(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                      std::span<const std::byte> content);
  // As add, with the entry's pruned bit set.
  DatResult<void> add_pruned(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                             std::span<const std::byte> content);
  // Appends an entry whose stored form was made elsewhere (by a
  // VraEntryEncoder, possibly on another thread): `stored` is the content of
  // `content_size` bytes as is, or its zstd frame when `compressed`. Checks
  // and errors as add; a content of 4 GiB or more is refused.
  DatResult<void> add_encoded(std::string_view label, std::uint32_t file_id,
                              std::uint32_t type_id, std::uint64_t content_size,
                              std::span<const std::byte> stored, bool compressed,
                              bool pruned = false);
  // Writes the metadata, the index and the final header, then closes the sink.
  DatResult<void> finish() &&;
  // The bytes written so far: the header and every entry appended, one
  // contiguous run from the file's start.
  std::uint64_t bytes_written() const { return position_; }

 private:
  VraStreamWriter(std::unique_ptr<ArchiveSink> owned, ArchiveSink& sink, bool compress);
  DatResult<void> write_entry(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                              std::span<const std::byte> content, bool pruned);
  // Checks the entry's label, size and the entry count, and records the
  // (namespace, id) pair: the entry to append, or the error.
  DatResult<VraEntry> begin_entry(std::string_view label, std::uint32_t file_id,
                                  std::uint32_t type_id, std::uint64_t content_size, bool pruned);
  // Writes the stored bytes at the end of the data and appends the entry.
  DatResult<void> append(VraEntry entry, std::span<const std::byte> stored, bool compressed);

  std::unique_ptr<ArchiveSink> owned_;  // the sink made for a File, if any
  ArchiveSink* sink_;
  bool compress_;
  std::uint64_t position_ = kVraHeaderSize;
  NamespacedIds added_;
  std::vector<VraEntry> entries_;
  VraEntryEncoder encoder_;
  // The frame buffer, reused for every entry and only ever grown (never
  // zero-filled: the encoder writes every byte it reports).
  std::unique_ptr<std::byte[]> frame_;
  std::size_t frame_capacity_ = 0;
};

class VraWriter {
 public:
  VraWriter() = default;

  // Whether write() tries zstd on each entry; on by default.
  bool compress = true;

  DatResult<void> add(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                      std::vector<std::byte> content);
  // Creates (or truncates) the file at the path and writes the archive.
  DatResult<void> write(const std::filesystem::path& path) &&;
  // Writes the archive into a newly created, empty file.
  DatResult<void> write_to(File file) &&;

 private:
  struct Stored {
    std::uint32_t namespace_index;  // into ids_.namespaces()
    std::uint32_t file_id;
    std::uint32_t type_id;
    bool pruned;
    std::vector<std::byte> content;
  };
  DatResult<void> insert(std::string_view label, std::uint32_t file_id, std::uint32_t type_id,
                         std::vector<std::byte> content, bool pruned);

  // The files in the order added; write() sorts them into index order. A flat
  // list keeps the bookkeeping compact however much content sits between.
  std::vector<Stored> table_;
  NamespacedIds ids_;
};

}  // namespace vandrel::dat
