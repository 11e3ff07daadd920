/*
 * Builds VRA archives. VraStreamWriter first writes a placeholder header. It then appends each
 * entry's data at a running position, compressed when that makes it smaller. In finish it sorts
 * the collected entries, writes the namespace span table and the index after the data, and
 * rewrites the header. VraWriter instead keeps every entry's content in memory, rejecting
 * duplicate namespace and file_id pairs, and on write it sorts them and feeds them to a
 * VraStreamWriter. NamespacedIds gives each namespace a small index and tracks which pairs were
 * added.
 */
#include "vandrel/dat/vra/vra_writer.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/log.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

// The largest index the reader accepts: 60 bytes per entry within 32 bits.
constexpr std::uint64_t kMaxEntries = std::numeric_limits<std::uint32_t>::max() / kVraEntrySize;

// Collects small records and writes them in 8 KiB pieces at a running offset.
class BufferedOut {
 public:
  // offset is the file position where the first flushed byte lands.
  BufferedOut(ArchiveSink& sink, std::uint64_t offset) : sink_(sink), offset_(offset) {
    buffer_.reserve(kCapacity);
  }
  std::vector<std::byte>& buffer() { return buffer_; }
  // Flushes only once the buffer holds at least 8192 bytes. A record can push the buffer past
  // that, so a piece may exceed 8 KiB by up to one record.
  DatResult<void> maybe_flush() { return buffer_.size() >= kCapacity ? flush() : DatResult<void>{}; }
  DatResult<void> flush() {
    VDR_TRY_VOID(sink_.write_at(buffer_, offset_));
    offset_ += buffer_.size();
    buffer_.clear();
    return {};
  }
  // Returns the position the next appended byte will occupy, counting bytes still buffered. For
  // example, offset_ 1000 with 40 bytes buffered gives 1040.
  std::uint64_t offset() const { return offset_ + buffer_.size(); }

 private:
  static constexpr std::size_t kCapacity = 8192;
  ArchiveSink& sink_;
  std::uint64_t offset_;
  std::vector<std::byte> buffer_;
};

}  // namespace

NamespacedIds::Inserted NamespacedIds::insert(const ResourceNamespace& ns, std::uint32_t file_id) {
  // Linear search. A new namespace takes index namespaces_.size() before the push, so indices
  // follow the order in which namespaces were first seen.
  const auto found = std::find(namespaces_.begin(), namespaces_.end(), ns);
  const auto index = static_cast<std::uint32_t>(found - namespaces_.begin());
  if (found == namespaces_.end()) namespaces_.push_back(ns);
  // The namespace index in the high 32 bits and file_id in the low 32 bits form one key per pair.
  // For example, index 1 with file_id 7 gives 0x100000007. The second member tells whether the
  // pair is new.
  return {index, keys_.insert(std::uint64_t{index} << 32 | file_id)};
}

std::size_t vra_frame_bound(std::size_t content_size) { return zstd_frame_bound(content_size); }

std::optional<std::size_t> VraEntryEncoder::encode(std::string_view label, std::uint32_t file_id,
                                                   std::span<const std::byte> content,
                                                   std::span<std::byte> out) {
  auto n = compressor_.compress_into(content, out);
  if (!n) {
    log_record(LogLevel::Warn, "vandrel_dat::archive",
               fmt::format("Compression failed for {}:0x{:08X}: {}", label, file_id, n.error()));
    return std::nullopt;
  }
  // Compressed output is kept only when strictly smaller, so 100 bytes that compress to 100 are
  // stored raw. A compression failure is logged rather than returned, so the entry is still
  // written uncompressed.
  if (*n < content.size()) return *n;
  return std::nullopt;
}

// owned_ is null when the sink is borrowed. sink_ points at whichever sink is in use.
VraStreamWriter::VraStreamWriter(std::unique_ptr<ArchiveSink> owned, ArchiveSink& sink,
                                 bool compress)
    : owned_(std::move(owned)), sink_(&sink), compress_(compress) {}

// The FileSink lives on the heap, so sink_ still points at it after the unique_ptr moves into
// owned_ and the writer is moved out.
DatResult<VraStreamWriter> VraStreamWriter::create(File file, bool compress) {
  auto sink = std::make_unique<FileSink>(std::move(file));
  ArchiveSink& borrowed = *sink;
  VDR_TRY(auto writer, create(borrowed, compress));
  writer.owned_ = std::move(sink);
  return writer;
}

DatResult<VraStreamWriter> VraStreamWriter::create(ArchiveSink& sink, bool compress) {
  std::vector<std::byte> header;
  // Reserves the header area at offset 0 with a default header. finish overwrites it once the
  // entry count and offsets are known.
  VraHeader{}.pack(header);
  VDR_TRY_VOID(sink.write_at(header, 0));
  return VraStreamWriter(nullptr, sink, compress);
}

DatResult<void> VraStreamWriter::add(std::string_view label, std::uint32_t file_id,
                                     std::uint32_t type_id, std::span<const std::byte> content) {
  return out_of_memory_as_error(
      [&] { return write_entry(label, file_id, type_id, content, false); });
}

DatResult<void> VraStreamWriter::add_pruned(std::string_view label, std::uint32_t file_id,
                                            std::uint32_t type_id,
                                            std::span<const std::byte> content) {
  return out_of_memory_as_error(
      [&] { return write_entry(label, file_id, type_id, content, true); });
}

DatResult<void> VraStreamWriter::add_encoded(std::string_view label, std::uint32_t file_id,
                                             std::uint32_t type_id, std::uint64_t content_size,
                                             std::span<const std::byte> stored, bool compressed,
                                             bool pruned) {
  // Mirrors what write_entry produces: compressed data must be strictly smaller than the content,
  // and raw data must be exactly its size. For example, content of 100 bytes with 100 stored bytes
  // flagged compressed is refused.
  if (compressed ? stored.size() >= content_size : stored.size() != content_size) {
    return std::unexpected(DatError::other(fmt::format(
        "File {}:0x{:08X}: {} stored bytes do not fit a content of {} bytes", label, file_id,
        stored.size(), content_size)));
  }
  return out_of_memory_as_error([&]() -> DatResult<void> {
    VDR_TRY(auto entry, begin_entry(label, file_id, type_id, content_size, pruned));
    return append(entry, stored, compressed);
  });
}

DatResult<void> VraStreamWriter::write_entry(std::string_view label, std::uint32_t file_id,
                                             std::uint32_t type_id,
                                             std::span<const std::byte> content, bool pruned) {
  VDR_TRY(auto entry, begin_entry(label, file_id, type_id, content.size(), pruned));
  if (compress_) {
    const std::size_t bound = vra_frame_bound(content.size());
    // The frame buffer only grows and is reused across entries, so it stays as large as the
    // largest bound needed so far.
    if (frame_capacity_ < bound) {
      frame_.reset(new std::byte[bound]);
      frame_capacity_ = bound;
    }
    if (auto n = encoder_.encode(label, file_id, content, {frame_.get(), frame_capacity_})) {
      return append(entry, {frame_.get(), *n}, true);
    }
  }
  // Reached when compression is off, or when encode declined because compression failed or gained
  // nothing.
  return append(entry, content, false);
}

DatResult<VraEntry> VraStreamWriter::begin_entry(std::string_view label, std::uint32_t file_id,
                                                 std::uint32_t type_id,
                                                 std::uint64_t content_size, bool pruned) {
  VDR_TRY(const auto ns, ResourceNamespace::make(label));
  // The format records lengths and the entry count in 32 bits; an archive
  // that misstates them is never produced.
  if (content_size > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(DatError::other(
        fmt::format("File {}:0x{:08X} is {} bytes; a VRA entry holds at most {} bytes", label,
                    file_id, content_size, std::numeric_limits<std::uint32_t>::max())));
  }
  if (entries_.size() >= kMaxEntries) {
    return std::unexpected(
        DatError::other(fmt::format("A VRA archive holds at most {} entries", kMaxEntries)));
  }
  // The size and count limits are checked before the pair is registered in added_. An entry
  // rejected for those limits therefore does not block a later add of the same pair.
  if (!added_.insert(ns, file_id).is_new) {
    return std::unexpected(DatError::duplicate_namespaced_id(std::string(label), file_id));
  }
  // offset and comp_size stay unset here; append fills them in when the data is written.
  VraEntry entry;
  entry.namespace_bytes = ns.bytes();
  entry.file_id = file_id;
  entry.type_id = type_id;
  entry.size = static_cast<std::uint32_t>(content_size);
  entry.flags = pruned ? kVraFlagPruned : 0;
  return entry;
}

DatResult<void> VraStreamWriter::append(VraEntry entry, std::span<const std::byte> stored,
                                        bool compressed) {
  if (compressed) entry.flags |= kVraFlagCompressed;
  // Data goes at the current position, which then advances by the stored size. For example, at
  // position 1000 with 10 stored bytes, the entry gets offset 1000 and the next entry starts at
  // 1010. The entry is recorded only after its write succeeded.
  entry.offset = position_;
  entry.comp_size = static_cast<std::uint32_t>(stored.size());
  VDR_TRY_VOID(sink_->write_at(stored, position_));
  position_ += stored.size();
  entries_.push_back(entry);
  sink_->wrote(position_);
  return {};
}

DatResult<void> VraStreamWriter::finish() && {
  return out_of_memory_as_error([&]() -> DatResult<void> {
    // The index is ordered by namespace bytes, then file_id, and the reader's per-span binary
    // search relies on that order. The reader also requires the span namespaces to be strictly
    // ascending under ResourceNamespace's own comparison.
    std::sort(entries_.begin(), entries_.end(), [](const VraEntry& a, const VraEntry& b) {
      if (a.namespace_bytes != b.namespace_bytes) return a.namespace_bytes < b.namespace_bytes;
      return a.file_id < b.file_id;
    });
    std::vector<VraNamespaceIndexEntry> spans;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // Each run of equal namespaces becomes one span. Namespaces A, A, B give the spans {A, 0, 2}
      // and {B, 2, 1}.
      if (i == 0 || entries_[i].namespace_bytes != entries_[i - 1].namespace_bytes) {
        VDR_TRY(auto ns, entries_[i].namespace_id());
        spans.push_back({ns, static_cast<std::uint32_t>(i), 0});
      }
      ++spans.back().entry_count;
    }

    // Metadata goes right after the last data, and the index right after the metadata, because the
    // reader locates the metadata as index_offset minus metadata_size.
    const std::uint64_t metadata_offset = position_;
    BufferedOut out(*sink_, metadata_offset);
    const auto span_count = static_cast<std::uint32_t>(spans.size());
    put_u32(out.buffer(), span_count);
    for (const auto& span : spans) {
      span.pack(out.buffer());
      VDR_TRY_VOID(out.maybe_flush());
    }
    VDR_TRY_VOID(out.flush());
    const std::uint64_t index_offset = out.offset();
    for (const auto& entry : entries_) {
      entry.pack(out.buffer());
      VDR_TRY_VOID(out.maybe_flush());
    }
    VDR_TRY_VOID(out.flush());

    VraHeader header;
    header.entry_count = static_cast<std::uint32_t>(entries_.size());
    header.index_offset = index_offset;
    // This equals 4 + span count * span size. With no entries it is 4, holding a zero count.
    header.metadata_size = static_cast<std::uint32_t>(index_offset - metadata_offset);
    std::vector<std::byte> raw;
    header.pack(raw);
    // The header is written last, so until finish succeeds the file still carries the placeholder
    // header.
    VDR_TRY_VOID(sink_->write_at(raw, 0));
    VDR_TRY_VOID(sink_->close());
    return {};
  });
}

DatResult<void> VraWriter::add(std::string_view label, std::uint32_t file_id,
                               std::uint32_t type_id, std::vector<std::byte> content) {
  return out_of_memory_as_error(
      [&] { return insert(label, file_id, type_id, std::move(content), false); });
}

DatResult<void> VraWriter::insert(std::string_view label, std::uint32_t file_id,
                                  std::uint32_t type_id, std::vector<std::byte> content,
                                  bool pruned) {
  VDR_TRY(const auto ns, ResourceNamespace::make(label));
  // Duplicates are refused here, when added, before any content is stored.
  const auto [index, is_new] = ids_.insert(ns, file_id);
  if (!is_new) {
    return std::unexpected(DatError::duplicate_namespaced_id(std::string(label), file_id));
  }
  table_.push_back(Stored{index, file_id, type_id, pruned, std::move(content)});
  return {};
}

DatResult<void> VraWriter::write(const std::filesystem::path& path) && {
  VDR_TRY(auto file, File::create(path));
  return std::move(*this).write_to(std::move(file));
}

DatResult<void> VraWriter::write_to(File file) && {
  auto table = std::move(table_);
  const auto& namespaces = ids_.namespaces();
  // Ordered by namespace, then file_id, so the data is written to the file in that order.
  std::sort(table.begin(), table.end(), [&](const Stored& a, const Stored& b) {
    if (a.namespace_index != b.namespace_index) {
      return namespaces[a.namespace_index] < namespaces[b.namespace_index];
    }
    return a.file_id < b.file_id;
  });
  VDR_TRY(auto stream, VraStreamWriter::create(std::move(file), compress));
  // The contents are released together at the end: releasing each one once
  // stored frees no memory back to the system and leaves the heap so
  // fragmented that every later allocation is slow.
  for (const auto& stored : table) {
    // The label is recovered from the stored namespace, and the stream writer rebuilds the
    // namespace from it in begin_entry.
    const auto label = namespaces[stored.namespace_index].as_str();
    if (stored.pruned) {
      VDR_TRY_VOID(stream.add_pruned(label, stored.file_id, stored.type_id, stored.content));
    } else {
      VDR_TRY_VOID(stream.add(label, stored.file_id, stored.type_id, stored.content));
    }
  }
  return std::move(stream).finish();
}

}  // namespace vandrel::dat
