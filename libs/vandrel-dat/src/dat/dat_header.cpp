/*
 * Decodes the archive header as a fixed sequence of u32 fields, with a 16-byte version string
 * before the last one, stopping at the first field the bytes run short of. It then classifies the
 * dataset from the magic, block size and dataset number, and maps the two known kinds to namespace
 * labels.
 */
#include "vandrel/dat/dat/dat_header.hpp"

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"

namespace vandrel::dat {

std::expected<DatHeader, ReadError> DatHeader::unpack(std::span<const std::byte> bytes) {
  constexpr std::string_view kRecord = "DatHeader";
  ByteReader r(bytes);
  DatHeader h;
  VDR_TRY(h.magic, r.read_u32("magic", kRecord));
  VDR_TRY(h.block_size, r.read_u32("block_size", kRecord));
  VDR_TRY(h.file_size, r.read_u32("file_size", kRecord));
  VDR_TRY(h.dataset, r.read_u32("dataset", kRecord));
  VDR_TRY(h.subset, r.read_u32("subset", kRecord));
  VDR_TRY(h.free_head, r.read_u32("free_head", kRecord));
  VDR_TRY(h.free_tail, r.read_u32("free_tail", kRecord));
  VDR_TRY(h.free_count, r.read_u32("free_count", kRecord));
  VDR_TRY(h.root_offset, r.read_u32("root_offset", kRecord));
  VDR_TRY(h.new_lru, r.read_u32("new_lru", kRecord));
  VDR_TRY(h.old_lru, r.read_u32("old_lru", kRecord));
  VDR_TRY(h.use_lru, r.read_u32("use_lru", kRecord));
  VDR_TRY(h.master_map_id, r.read_u32("master_map_id", kRecord));
  VDR_TRY(h.engine_version, r.read_u32("engine_version", kRecord));
  VDR_TRY(h.game_version, r.read_u32("game_version", kRecord));
  VDR_TRY(auto version, r.read_bytes(16, "version_string", kRecord));
  // Copied byte for byte, so the string is kept as all 16 raw bytes and is not cut at any
  // terminator.
  for (std::size_t i = 0; i < 16; ++i) h.version_string[i] = static_cast<std::uint8_t>(version[i]);
  VDR_TRY(h.version_minor, r.read_u32("version_minor", kRecord));
  return h;
}

DatasetKind dataset_kind(const DatHeader& header) {
  if (header.magic != kDatMagic) return DatasetKind::Unknown;
  // Both the block size and the dataset number must match: a header with the magic, block size 256
  // and dataset 1 is OtherRetail, not Cell.
  if (header.block_size == 256 && header.dataset == 2) return DatasetKind::Cell;
  if (header.block_size == 1024 && header.dataset == 1) return DatasetKind::Portal;
  return DatasetKind::OtherRetail;
}

std::optional<std::string_view> dataset_label(DatasetKind kind) {
  switch (kind) {
    case DatasetKind::Portal:
      return kPortalNamespace;
    case DatasetKind::Cell:
      return kCellNamespace;
    default:
      return std::nullopt;
  }
}

}  // namespace vandrel::dat
