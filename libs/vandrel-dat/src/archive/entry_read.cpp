// Reading one entry's content: whole, into a caller's buffer, or in pieces.

#include "vandrel/dat/archive/entry_read.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dat_expansion.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/compress/lzss.hpp"
#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/compress/zstd.hpp"
#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

DatResult<std::uint32_t> declared_length(std::span<const std::byte> stored, std::uint32_t id) {
  if (stored.size() < 4) {
    return std::unexpected(DatError::corruption(fmt::format(
        "Compressed entry 0x{:08X} of {} bytes holds no declared length", id, stored.size())));
  }
  return decode_u32(stored.data());
}

DatError short_expansion(std::uint32_t id, std::uint32_t declared, std::uint64_t produced) {
  return DatError::corruption(fmt::format(
      "Decompressed size mismatch for 0x{:08X}: expected {}, got {}", id, declared, produced));
}

namespace {

// The VRA index entry a walk record came from, for the reader's checks.
DatResult<VraEntry> vra_entry_of(const ArchiveEntry& entry) {
  if (entry.namespace_index == ArchiveEntry::kInvalidNamespace) {
    return std::unexpected(DatError::invalid_namespace(
        fmt::format("entry {:08X} has an invalid namespace field", entry.id)));
  }
  VraEntry stored;
  stored.file_id = entry.id;
  stored.type_id = entry.type_code;
  stored.offset = entry.stored_offset;
  stored.size = entry.size;
  stored.comp_size = entry.stored_size;
  stored.flags = static_cast<std::uint8_t>(entry.flags);
  return stored;
}

// Hands `bytes` to the sink in pieces of at most kExpansionPiece.
DatResult<void> hand_over(std::span<const std::byte> bytes, const PieceSink& sink) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kExpansionPiece);
    VDR_TRY_VOID(sink(bytes.first(n)));
    bytes = bytes.subspan(n);
  }
  return {};
}

// Expansions that may reach this size go through the fixed buffer.
constexpr std::uint64_t kWholeExpansion = 4u << 20;

// A buffer of `size` bytes from the caller, which must be of that length.
DatResult<std::span<std::byte>> take_buffer(const ContentBuffer& buffer, std::uint64_t size) {
  VDR_TRY(const std::span<std::byte> into, buffer(size));
  if (into.size() != size) {
    return std::unexpected(DatError::other("a content buffer of the wrong length"));
  }
  return into;
}

// A DAT entry: the chain read straight into the buffer, or a compressed
// entry's stored bytes expanded into it.
DatResult<void> dat_entry_into(const DatDatabase& db, const ArchiveEntry& entry,
                               const ContentBuffer& buffer, ChainReadAhead* ahead) {
  const auto offset = static_cast<std::uint32_t>(entry.stored_offset);
  const auto chain_into = [&](std::span<std::byte> into) -> DatResult<void> {
    if (ahead) return ahead->read_into(db.file(), db.header().block_size, db.file_len(), offset, into);
    return BlockChainReader(db.file(), db.header().block_size, db.file_len()).read_into(offset, into);
  };
  // A chain never holds more bytes than the file (as the chain reader
  // checks before it allocates).
  if (entry.stored_size > db.file_len()) return std::unexpected(IoError::end_of_data());
  if (!entry.compressed()) {
    VDR_TRY(const std::span<std::byte> into, take_buffer(buffer, entry.stored_size));
    return chain_into(into);
  }
  VDR_TRY(Bytes stored, out_of_memory_as_error([&]() -> DatResult<Bytes> {
    Bytes out(entry.stored_size);
    VDR_TRY_VOID(chain_into(out));
    return out;
  }));
  VDR_TRY(const std::uint32_t declared, declared_length(stored, entry.id));
  // A declared length beyond what the tokens can give is a short expansion
  // whatever they hold: nothing is asked for it.
  if (lrs_capacity(stored) < declared) {
    return std::unexpected(short_expansion(entry.id, declared, expanded_length_lrs(stored)));
  }
  VDR_TRY(const std::span<std::byte> into, take_buffer(buffer, declared));
  const std::size_t produced = decompress_lrs_into(stored, into);
  if (produced != declared) return std::unexpected(short_expansion(entry.id, declared, produced));
  return {};
}

// A zstd frame that may expand to far less than its entry records (no size
// in its header, and more than it could plausibly give) is expanded first.
constexpr std::uint64_t kPlausibleRatio = 64;

DatResult<void> vra_entry_into(const VraReader& reader, const VraEntry& stored,
                               const ContentBuffer& buffer) {
  VDR_TRY_VOID(reader.check_entry_range(stored));
  if (!stored.compressed()) {
    VDR_TRY(const std::span<std::byte> into, take_buffer(buffer, stored.comp_size));
    VDR_TRY_VOID(reader.file().read_exact_at(into, stored.offset));
    return {};
  }
  VDR_TRY(Bytes frame, out_of_memory_as_error([&]() -> DatResult<Bytes> {
    Bytes out(stored.comp_size);
    VDR_TRY_VOID(reader.file().read_exact_at(out, stored.offset));
    return out;
  }));
  VDR_TRY_VOID(check_single_zstd_frame(frame, stored.file_id));
  const auto recorded = zstd_content_size(frame);
  if (recorded ? *recorded != stored.size
               : stored.size > frame.size() * kPlausibleRatio + (1u << 16)) {
    VDR_TRY(const Bytes content, decompress_zstd(frame, stored.size, stored.file_id));
    VDR_TRY(const std::span<std::byte> into, take_buffer(buffer, content.size()));
    std::copy(content.begin(), content.end(), into.begin());
    return {};
  }
  VDR_TRY(const std::span<std::byte> into, take_buffer(buffer, stored.size));
  return decompress_zstd_into(frame, into, stored.file_id);
}

}  // namespace

DatResult<void> read_entry_into(const Archive& archive, const ArchiveEntry& entry,
                                const ContentBuffer& buffer, ChainReadAhead* ahead) {
  if (const auto* db = archive.dat()) return dat_entry_into(*db, entry, buffer, ahead);
  VDR_TRY(const VraEntry stored, vra_entry_of(entry));
  return vra_entry_into(*archive.vra(), stored, buffer);
}

DatResult<Bytes> read_entry_content(const Archive& archive, const ArchiveEntry& entry,
                                    ChainReadAhead* ahead) {
  Bytes content;
  VDR_TRY_VOID(read_entry_into(
      archive, entry,
      [&](std::uint64_t size) {
        return out_of_memory_as_error([&]() -> DatResult<std::span<std::byte>> {
          content.resize(static_cast<std::size_t>(size));
          return std::span<std::byte>(content);
        });
      },
      ahead));
  return content;
}

DatResult<ArchiveEntry> find_archive_entry(const Archive& archive, const NamespaceChoice& ns,
                                           std::uint32_t id) {
  if (const auto* db = archive.dat()) {
    const DatFileEntry* file = db->files().find(id);
    if (!file) return std::unexpected(DatError::not_found(id));
    return dat_archive_entry(*file, dataset_kind(db->header()), ArchiveEntry::kNoNamespace);
  }
  VDR_TRY(const std::optional<VraEntry> found, archive.get_vra_entry(ns, id));
  // Found by its label, so the label is valid.
  return vra_archive_entry(*found, 0);
}

DatResult<Bytes> read_file(const Archive& archive, const NamespaceChoice& ns, std::uint32_t id) {
  VDR_TRY(const ArchiveEntry entry, find_archive_entry(archive, ns, id));
  return read_entry_content(archive, entry);
}

DatResult<void> read_entry_pieces(const Archive& archive, const ArchiveEntry& entry,
                                       const PieceSink& sink) {
  if (const auto* db = archive.dat()) {
    if (!entry.compressed()) {
      const BlockChainReader chains(db->file(), db->header().block_size, db->file_len());
      return chains.read_pieces(static_cast<std::uint32_t>(entry.stored_offset), entry.stored_size,
                                sink);
    }
    // The stored bytes lie in the file: at most its length, checked by the chain reader.
    VDR_TRY(Bytes stored, db->read_file_data(static_cast<std::uint32_t>(entry.stored_offset),
                                             entry.stored_size));
    VDR_TRY(const std::uint32_t declared, declared_length(stored, entry.id));
    if (std::min<std::uint64_t>(declared, 8 * std::uint64_t{stored.size()}) <= kWholeExpansion) {
      const Bytes content = decompress_lrs(stored);
      if (content.size() != declared) {
        return std::unexpected(short_expansion(entry.id, declared, content.size()));
      }
      return hand_over(content, sink);
    }
    VDR_TRY(const std::uint64_t produced, expand_lrs(stored, sink));
    if (produced != declared) return std::unexpected(short_expansion(entry.id, declared, produced));
    return {};
  }
  VDR_TRY(const VraEntry stored, vra_entry_of(entry));
  const VraReader& reader = *archive.vra();
  VDR_TRY_VOID(reader.check_entry_range(stored));
  const StoredSource source = [&](std::uint64_t at,
                                       std::span<std::byte> into) -> DatResult<void> {
    VDR_TRY_VOID(reader.file().read_exact_at(into, stored.offset + at));
    return {};
  };
  if (stored.compressed()) {
    return expand_zstd_frame(stored.comp_size, source, stored.size, stored.file_id, sink);
  }
  thread_local Bytes piece;
  piece.resize(kExpansionPiece);
  for (std::uint64_t at = 0; at < stored.comp_size;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size(), stored.comp_size - at));
    VDR_TRY_VOID(source(at, std::span(piece).first(n)));
    VDR_TRY_VOID(sink(std::span<const std::byte>(piece).first(n)));
    at += n;
  }
  return {};
}

}  // namespace vandrel::dat
