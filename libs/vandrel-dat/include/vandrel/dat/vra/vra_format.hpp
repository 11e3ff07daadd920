#pragma once
// The VRA v2 packed archive layout. All integers little-endian, no alignment:
//
//   0                      VraHeader (24 bytes)
//   24                     stored bytes of every entry, back to back
//   index_offset - metadata_size
//                          u32 span count N, then N VraNamespaceIndexEntry
//   index_offset           entry_count VraEntry records (60 bytes each),
//                          sorted by namespace, then file id
//
// A stored entry is the content itself, or one zstd frame (flag bit 0) that
// expands to exactly `size` bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <vector>

#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/read_error.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"

namespace vandrel::dat {

inline constexpr std::array<std::uint8_t, 4> kVraMagic{'V', 'R', 'A', 0};
inline constexpr std::uint32_t kVraVersion = 2;
inline constexpr std::size_t kVraHeaderSize = 24;
inline constexpr std::size_t kVraEntrySize = 60;
inline constexpr std::size_t kVraSpanSize = 40;

inline constexpr std::uint8_t kVraFlagCompressed = 0x01;
inline constexpr std::uint8_t kVraFlagPruned = 0x04;

struct VraHeader {
  std::array<std::uint8_t, 4> magic = kVraMagic;
  std::uint32_t version = kVraVersion;
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = 0;
  std::uint32_t metadata_size = 0;

  static std::expected<VraHeader, ReadError> unpack(std::span<const std::byte> bytes);
  void pack(std::vector<std::byte>& out) const;
};

struct VraEntry {
  ResourceNamespace::Bytes namespace_bytes{};
  std::uint32_t file_id = 0;
  std::uint32_t type_id = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t comp_size = 0;
  std::uint8_t flags = 0;
  std::uint8_t storage_id = 0;
  std::uint16_t reserved = 0;

  bool compressed() const { return (flags & kVraFlagCompressed) != 0; }
  bool pruned() const { return (flags & kVraFlagPruned) != 0; }
  // The stored namespace field, validated.
  DatResult<ResourceNamespace> namespace_id() const;

  static std::expected<VraEntry, ReadError> unpack(std::span<const std::byte> bytes);
  // The same from a whole record, which cannot fail (for walks over an index
  // of a million records).
  static VraEntry decode(std::span<const std::byte, kVraEntrySize> record) {
    VraEntry e;
    const std::byte* at = record.data();
    std::memcpy(e.namespace_bytes.data(), at, ResourceNamespace::kSize);
    at += ResourceNamespace::kSize;
    e.file_id = decode_u32(at);
    e.type_id = decode_u32(at + 4);
    e.offset = decode_u64(at + 8);
    e.size = decode_u32(at + 16);
    e.comp_size = decode_u32(at + 20);
    e.flags = std::to_integer<std::uint8_t>(at[24]);
    e.storage_id = std::to_integer<std::uint8_t>(at[25]);
    e.reserved = decode_u16(at + 26);
    return e;
  }
  void pack(std::vector<std::byte>& out) const;
};
static_assert(ResourceNamespace::kSize + 28 == kVraEntrySize);

// One namespace's run of consecutive index entries.
struct VraNamespaceIndexEntry {
  ResourceNamespace namespace_id;
  std::uint32_t start_index = 0;
  std::uint32_t entry_count = 0;

  // Reads one span at the cursor: a read error for missing bytes, then the
  // namespace's own error for a label that is not valid.
  static DatResult<VraNamespaceIndexEntry> unpack(ByteReader& r);
  void pack(std::vector<std::byte>& out) const;
};

}  // namespace vandrel::dat
