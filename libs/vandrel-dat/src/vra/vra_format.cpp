#include "vandrel/dat/vra/vra_format.hpp"

#include <cstring>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

template <class T>
void put(std::vector<std::byte>& out, T value) {
  const auto* p = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

template <std::size_t N>
void put_array(std::vector<std::byte>& out, const std::array<std::uint8_t, N>& bytes) {
  const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
  out.insert(out.end(), p, p + N);
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, ReadError> read_array(ByteReader& r,
                                                                 std::string_view field,
                                                                 std::string_view record,
                                                                 std::source_location loc =
                                                                     std::source_location::current()) {
  auto bytes = r.read_bytes(N, field, record, loc);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

}  // namespace

std::expected<VraHeader, ReadError> VraHeader::unpack(std::span<const std::byte> bytes) {
  constexpr std::string_view kRecord = "VraHeader";
  ByteReader r(bytes);
  VraHeader h;
  VDR_TRY(h.magic, read_array<4>(r, "magic", kRecord));
  VDR_TRY(h.version, r.read_u32("version", kRecord));
  VDR_TRY(h.entry_count, r.read_u32("entry_count", kRecord));
  VDR_TRY(h.index_offset, r.read_u64("index_offset", kRecord));
  VDR_TRY(h.metadata_size, r.read_u32("metadata_size", kRecord));
  return h;
}

void VraHeader::pack(std::vector<std::byte>& out) const {
  put_array(out, magic);
  put(out, version);
  put(out, entry_count);
  put(out, index_offset);
  put(out, metadata_size);
}

DatResult<ResourceNamespace> VraEntry::namespace_id() const {
  return ResourceNamespace::from_bytes(
      std::span<const std::byte, ResourceNamespace::kSize>(
          reinterpret_cast<const std::byte*>(namespace_bytes.data()), ResourceNamespace::kSize));
}

std::expected<VraEntry, ReadError> VraEntry::unpack(std::span<const std::byte> bytes) {
  constexpr std::string_view kRecord = "VraEntry";
  ByteReader r(bytes);
  VraEntry e;
  VDR_TRY(e.namespace_bytes, read_array<ResourceNamespace::kSize>(r, "namespace", kRecord));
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
  put(out, file_id);
  put(out, type_id);
  put(out, offset);
  put(out, size);
  put(out, comp_size);
  put(out, flags);
  put(out, storage_id);
  put(out, reserved);
}

void VraNamespaceIndexEntry::pack(std::vector<std::byte>& out) const {
  put_array(out, namespace_id.bytes());
  put(out, start_index);
  put(out, entry_count);
}

}  // namespace vandrel::dat
