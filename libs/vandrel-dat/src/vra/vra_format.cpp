/*
 * Converts the VRA header, index entries and namespace spans between their structs and packed byte
 * form. Each unpack reads fields in the same order and widths that the matching pack appends them,
 * so a packed record unpacks to the same values. Unpacking through ByteReader names the field and
 * record that ran short, and VraEntry also has a direct path for complete records. Namespace bytes
 * are checked as a ResourceNamespace only when a span is unpacked or namespace_id() is called.
 */
#include "vandrel/dat/vra/vra_format.hpp"

#include <cstring>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

// Appends the array's bytes unchanged, in array order, with no per-field encoding. It is used for
// the magic and the namespace bytes.
template <std::size_t N>
void put_array(std::vector<std::byte>& out, const std::array<std::uint8_t, N>& bytes) {
  const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
  out.insert(out.end(), p, p + N);
}

}  // namespace

// The header's field widths add up to 24 bytes: 4 magic, u32 version, u32 entry_count, u64
// index_offset and u32 metadata_size. Any bytes after those are ignored. Only decoding happens
// here; the reader checks magic and version afterwards.
std::expected<VraHeader, ReadError> VraHeader::unpack(std::span<const std::byte> bytes) {
  constexpr std::string_view kRecord = "VraHeader";
  ByteReader r(bytes);
  VraHeader h;
  VDR_TRY(h.magic, (r.read_fixed<std::uint8_t, 4>("magic", kRecord)));
  VDR_TRY(h.version, r.read_u32("version", kRecord));
  VDR_TRY(h.entry_count, r.read_u32("entry_count", kRecord));
  VDR_TRY(h.index_offset, r.read_u64("index_offset", kRecord));
  VDR_TRY(h.metadata_size, r.read_u32("metadata_size", kRecord));
  return h;
}

void VraHeader::pack(std::vector<std::byte>& out) const {
  put_array(out, magic);
  put_u32(out, version);
  put_u32(out, entry_count);
  put_u64(out, index_offset);
  put_u32(out, metadata_size);
}

// Entries keep the raw namespace bytes unchecked, so this fails when those bytes do not form a
// valid ResourceNamespace.
DatResult<ResourceNamespace> VraEntry::namespace_id() const {
  return ResourceNamespace::from_bytes(
      std::span<const std::byte, ResourceNamespace::kSize>(
          reinterpret_cast<const std::byte*>(namespace_bytes.data()), ResourceNamespace::kSize));
}

// The 28 bytes after the namespace are file_id 4 + type_id 4 + offset 8 + size 4 + comp_size 4 +
// flags 1 + storage_id 1 + reserved 2. These match the offsets decoded below and the order pack
// writes them in.
static_assert(ResourceNamespace::kSize + 28 == kVraEntrySize);

std::expected<VraEntry, ReadError> VraEntry::unpack(std::span<const std::byte> bytes) {
  VraEntry e;
  if (bytes.size() >= kVraEntrySize) {
    // The whole record is there: decoded field by field without a cursor
    // (an index holds a million of them).
    const std::byte* at = bytes.data();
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
  // A short input falls through to the cursor path. That path fails at the first field that runs
  // out and reports that field by name.
  constexpr std::string_view kRecord = "VraEntry";
  ByteReader r(bytes);
  VDR_TRY(e.namespace_bytes, (r.read_fixed<std::uint8_t, ResourceNamespace::kSize>("namespace", kRecord)));
  VDR_TRY(e.file_id, r.read_u32("file_id", kRecord));
  VDR_TRY(e.type_id, r.read_u32("type_id", kRecord));
  VDR_TRY(e.offset, r.read_u64("offset", kRecord));
  VDR_TRY(e.size, r.read_u32("size", kRecord));
  VDR_TRY(e.comp_size, r.read_u32("comp_size", kRecord));
  VDR_TRY(e.flags, r.read_u8("flags", kRecord));
  VDR_TRY(e.storage_id, r.read_u8("storage_id", kRecord));
  VDR_TRY(e.reserved, r.read_u16("reserved", kRecord));
  return e;
}

void VraEntry::pack(std::vector<std::byte>& out) const {
  put_array(out, namespace_bytes);
  put_u32(out, file_id);
  put_u32(out, type_id);
  put_u64(out, offset);
  put_u32(out, size);
  put_u32(out, comp_size);
  put_u8(out, flags);
  put_u8(out, storage_id);
  put_u16(out, reserved);
}

DatResult<VraNamespaceIndexEntry> VraNamespaceIndexEntry::unpack(ByteReader& r) {
  constexpr std::string_view kRecord = "VraNamespaceIndexEntry";
  // All three fields are read before the namespace is validated, so each call advances the shared
  // reader by one whole span. Successive calls therefore walk an array of spans.
  VDR_TRY(const auto raw, (r.read_fixed<std::byte, ResourceNamespace::kSize>("namespace", kRecord)));
  VDR_TRY(const std::uint32_t start, r.read_u32("start_index", kRecord));
  VDR_TRY(const std::uint32_t length, r.read_u32("entry_count", kRecord));
  VDR_TRY(auto ns, ResourceNamespace::from_bytes(raw));
  return VraNamespaceIndexEntry{ns, start, length};
}

void VraNamespaceIndexEntry::pack(std::vector<std::byte>& out) const {
  put_array(out, namespace_id.bytes());
  put_u32(out, start_index);
  put_u32(out, entry_count);
}

}  // namespace vandrel::dat
