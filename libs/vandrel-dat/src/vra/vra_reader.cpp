/*
 * Opens a VRA archive, validates its header and namespace metadata, and looks up and reads
 * entries. from_source checks that the index, and the metadata block directly before it, fit
 * inside the file. It then loads the span table into memory, while the index itself stays on disk.
 * Lookups binary-search the spans for a namespace, then binary-search that span's index positions,
 * reading one entry from the file per probe. Entry data is range-checked against the file length
 * before it is read, and it is decompressed to its recorded size when flagged compressed.
 */
#include "vandrel/dat/vra/vra_reader.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vandrel/dat/compress/zstd.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

DatError corrupt(std::string text) { return DatError::corruption(std::move(text)); }

// Decodes and checks the metadata block: N spans in strictly ascending
// namespace order that cover the index contiguously from position 0.
DatResult<std::vector<VraNamespaceIndexEntry>> read_namespace_spans(const File& file,
                                                                    std::uint64_t offset,
                                                                    std::uint32_t size,
                                                                    std::uint32_t entry_count) {
  std::vector<VraNamespaceIndexEntry> spans;
  // A zero size yields no spans. from_source lets that through only when the archive has no
  // entries.
  if (size == 0) return spans;
  std::vector<std::byte> block(size);
  VDR_TRY_VOID(file.read_exact_at(block, offset));
  ByteReader r(block);
  VDR_TRY(const std::uint32_t count, r.read_u32());
  // Each span is namespace bytes followed by two u32 values. For example, 3 spans require 4 + 3 *
  // kVraSpanSize bytes, and any other metadata_size is rejected as corrupt.
  const std::uint64_t required = 4 + std::uint64_t{kVraSpanSize} * count;
  if (required != size) {
    return std::unexpected(corrupt(fmt::format(
        "VRA metadata size mismatch: header says {}, metadata contents require {}", size,
        required)));
  }
  spans.reserve(count);
  // Spans must tile [0, entry_count) in order. With entry_count 10 and span lengths 4 and 6, the
  // starts must be 0 and 4, ending at 10.
  std::uint32_t expected_start = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    VDR_TRY(const auto span, VraNamespaceIndexEntry::unpack(r));
    const auto& ns = span.namespace_id;
    const std::uint32_t start = span.start_index;
    const std::uint32_t length = span.entry_count;
    // Strict ordering rules out duplicate namespaces, and it is what lets
    // find_entry_with_namespace_id binary-search the spans.
    if (!spans.empty() && !(spans.back().namespace_id < ns)) {
      return std::unexpected(corrupt("VRA namespace metadata is not strictly sorted"));
    }
    if (start != expected_start) {
      return std::unexpected(corrupt(fmt::format(
          "VRA namespace metadata is not contiguous: expected start {}, found {}", expected_start,
          start)));
    }
    // The sum is computed in 64 bits so that start + length cannot wrap before it is compared
    // against the limits.
    const std::uint64_t end = std::uint64_t{start} + length;
    if (end > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(corrupt("VRA namespace span overflow"));
    }
    if (end > entry_count) {
      return std::unexpected(corrupt(fmt::format(
          "VRA namespace span exceeds total entry count ({} > {})", end, entry_count)));
    }
    spans.push_back({ns, start, length});
    expected_start = static_cast<std::uint32_t>(end);
  }
  // Catches spans that stop short, for example lengths summing to 8 when the header declares 10
  // entries.
  if (expected_start != entry_count) {
    return std::unexpected(corrupt(fmt::format(
        "VRA namespace metadata covered {} entries but header declares {}", expected_start,
        entry_count)));
  }
  return spans;
}

}  // namespace

DatResult<VraReader> VraReader::open(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(DatError::path_error(path, file.error()));
  return from_source(std::move(*file));
}

DatResult<VraReader> VraReader::from_source(File file) {
  std::array<std::byte, kVraHeaderSize> raw;
  VDR_TRY_VOID(file.read_exact_at(raw, 0));
  VDR_TRY(const VraHeader header, VraHeader::unpack(raw));
  if (header.magic != kVraMagic) return std::unexpected(DatError::invalid_magic("VRA"));
  if (header.version != kVraVersion) {
    return std::unexpected(DatError::unsupported_version(header.version));
  }
  VDR_TRY(const std::uint64_t file_len, file.len());
  // Entry count times entry size must fit in 32 bits. The writer's kMaxEntries keeps the archives
  // it produces within this limit.
  const std::uint64_t index_size = std::uint64_t{header.entry_count} * kVraEntrySize;
  if (index_size > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(corrupt("VRA index size overflow"));
  }
  // Checked as a subtraction so that index_offset + index_size is never computed when it would
  // wrap.
  if (header.index_offset > std::numeric_limits<std::uint64_t>::max() - index_size) {
    return std::unexpected(corrupt("VRA index range overflow"));
  }
  const std::uint64_t index_end = header.index_offset + index_size;
  if (index_end > file_len) {
    return std::unexpected(
        corrupt(fmt::format("VRA index extends beyond file size ({} > {})", index_end, file_len)));
  }
  if (header.index_offset < header.metadata_size) {
    return std::unexpected(corrupt("VRA metadata offset underflow"));
  }
  // Metadata sits directly before the index, so it ends at index_offset, which is already shown to
  // be within file_len. Only its start needs checking against the header area.
  const std::uint64_t metadata_offset = header.index_offset - header.metadata_size;
  if (metadata_offset < kVraHeaderSize) {
    return std::unexpected(
        corrupt(fmt::format("VRA metadata offset {} is within header area", metadata_offset)));
  }
  // Without this check, read_namespace_spans would return no spans for a non-empty index, and
  // every lookup would then report not found.
  if (header.entry_count != 0 && header.metadata_size == 0) {
    return std::unexpected(corrupt("VRA v2 archives with entries must include namespace metadata"));
  }
  VDR_TRY(auto spans, out_of_memory_as_error([&] {
            return read_namespace_spans(file, metadata_offset, header.metadata_size,
                                        header.entry_count);
          }));
  return VraReader(std::move(file), header, std::move(spans), file_len);
}

DatResult<VraEntry> VraReader::read_entry_at(std::uint32_t index) const {
  std::array<std::byte, kVraEntrySize> raw;
  // The position is not bounds-checked here. Callers pass positions inside a span, and the
  // metadata checks keep those below entry_count, which lies inside the verified index range.
  VDR_TRY_VOID(file_.read_exact_at(raw, header_.index_offset + std::uint64_t{index} * kVraEntrySize));
  VDR_TRY(auto entry, VraEntry::unpack(raw));
  return entry;
}

DatResult<VraEntry> VraReader::find_entry_with_namespace_id(const ResourceNamespace& ns,
                                                            std::uint32_t file_id) const {
  // lower_bound relies on spans_ being strictly sorted, which read_namespace_spans enforces. A
  // span of length 0 is treated as absent.
  const auto span = std::lower_bound(
      spans_.begin(), spans_.end(), ns,
      [](const VraNamespaceIndexEntry& s, const ResourceNamespace& n) { return s.namespace_id < n; });
  if (span == spans_.end() || span->namespace_id != ns || span->entry_count == 0) {
    return std::unexpected(DatError::not_found(file_id));
  }
  // Halving over the span's index positions [lo, hi).
  std::uint64_t lo = span->start_index;
  std::uint64_t hi = std::uint64_t{span->start_index} + span->entry_count;
  // Entries within a span must be sorted by file_id, which the writer's finish guarantees. For
  // example, start 4 and count 6 give lo 4 and hi 10, so the first probe reads position 7. Each
  // probe costs one file read.
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    VDR_TRY(const VraEntry entry, read_entry_at(static_cast<std::uint32_t>(mid)));
    if (entry.file_id == file_id) return entry;
    if (entry.file_id < file_id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::unexpected(DatError::not_found(file_id));
}

DatResult<VraEntry> VraReader::find_entry(std::uint32_t file_id) const {
  // A bare file_id is ambiguous once two namespaces exist, so callers must then use the namespaced
  // lookup.
  if (spans_.size() > 1) {
    return std::unexpected(DatError::namespace_required());
  }
  // An archive without namespaces holds nothing to find.
  if (spans_.empty()) return std::unexpected(DatError::not_found(file_id));
  return find_entry_with_namespace_id(spans_.front().namespace_id, file_id);
}

DatResult<void> VraReader::check_entry_range(const VraEntry& entry) const {
  // Written as a subtraction so that offset + comp_size cannot wrap. For example, offset 100 with
  // comp_size 50 passes only when file_len is at least 150.
  if (entry.offset > std::numeric_limits<std::uint64_t>::max() - entry.comp_size) {
    return std::unexpected(corrupt(fmt::format("Entry offset overflow for 0x{:08X}: offset {} + comp_size {}",
                                               entry.file_id, entry.offset, entry.comp_size)));
  }
  if (entry.offset + entry.comp_size > file_len_) {
    return std::unexpected(corrupt(fmt::format(
        "Entry range out of bounds for 0x{:08X}: offset {} + comp_size {} > file_len {}",
        entry.file_id, entry.offset, entry.comp_size, file_len_)));
  }
  return {};
}

std::expected<void, IoError> VraReader::copy_stored_data(const VraEntry& entry,
                                                         const File& out) const {
  // Copies the comp_size stored bytes as they are, without decompressing, writing them starting at
  // offset 0 of out.
  return file_.copy_range_to(entry.offset, entry.comp_size, out, 0);
}

DatResult<std::vector<std::byte>> VraReader::read_entry_data(const VraEntry& entry) const {
  VDR_TRY_VOID(check_entry_range(entry));
  return out_of_memory_as_error([&]() -> DatResult<std::vector<std::byte>> {
    // Allocates comp_size bytes, which check_entry_range has already bounded by the file length.
    std::vector<std::byte> stored(entry.comp_size);
    VDR_TRY_VOID(file_.read_exact_at(stored, entry.offset));
    if (!entry.compressed()) return stored;
    // entry.size, the recorded content length, is passed to the decompressor along with the
    // file_id.
    return decompress_zstd(stored, entry.size, entry.file_id);
  });
}

}  // namespace vandrel::dat
