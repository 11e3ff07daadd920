/*
 * Parses weenie records and tables of them. A weenie is a wcid, a type, four unread bytes, and
 * seven sections in fixed order: int, int64, bool, float, string, data id and instance id. Each
 * section is a u16 count of key/value pairs, and each pair is applied to the properties as soon as
 * it is read. Strings are sniffed for a byte-order mark and trimmed of trailing NULs before
 * decoding; when the text contains U+FFFD, its raw bytes are also kept in stored_strings.
 */
#include "vandrel/dat/records/weenie.hpp"

#include <utility>

#include "vandrel/dat/records/text_encoding.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

// The smallest record: wcid, type, the unused word and seven empty sections.
constexpr std::size_t kMinRecordSize = 4 + 4 + 4 + 7 * 2;

// Reads one section: a u16 count, then count (u32 key, value) pairs, each
// handed to the store as soon as it is read.
template <class ReadValue, class Apply>
DatResult<void> read_section(ByteReader& reader, ReadValue read_value, Apply apply) {
  VDR_TRY(const std::uint16_t count, reader.read_u16());
  for (std::uint16_t i = 0; i < count; ++i) {
    VDR_TRY(const std::uint32_t key, reader.read_u32());
    VDR_TRY(auto value, read_value(reader));
    apply(key, std::move(value));
  }
  return {};
}

}  // namespace

// Performs the same read as read_pstring_stored but keeps only the decoded text.
DatResult<std::string> read_pstring_char(ByteReader& reader) {
  VDR_TRY(auto read, read_pstring_stored(reader));
  return std::move(read.text);
}

DatResult<StoredText> read_pstring_stored(ByteReader& reader) {
  // A u16 of 0xFFFF is an escape, and the real length follows as a u32; a 70000-byte string is
  // stored as 0xFFFF followed by 70000.
  VDR_TRY(std::uint32_t length, reader.read_u16());
  if (length == 0xFFFF) {
    VDR_TRY(length, reader.read_u32());
  }
  VDR_TRY(const auto bytes, reader.read_bytes(length));
  // Padding after the text brings the reader to a multiple of four before the next field.
  VDR_TRY_VOID(reader.align(4));
  // The mark is sniffed first: UTF-16 text ending in an ASCII letter ends in
  // a zero byte that is half of that letter, not a NUL.
  const auto sniffed = sniff_encoding(bytes);
  const auto text = trim_trailing_nuls(sniffed.encoding, bytes.subspan(sniffed.bom_length));
  // stored keeps the mark and the text but not the trimmed NULs: EF BB BF 41 00 gives the text "A"
  // and 4 stored bytes.
  return StoredText{decode_as(sniffed.encoding, text),
                    bytes.first(sniffed.bom_length + text.size())};
}

DatResult<Weenie> Weenie::unpack(std::span<const std::byte> bytes) {
  ByteReader reader(bytes);
  return unpack_from_reader(reader);
}

DatResult<Weenie> Weenie::unpack_from_reader(ByteReader& reader) {
  Weenie weenie;
  VDR_TRY(weenie.wcid, reader.read_u32());
  VDR_TRY(weenie.weenie_type, reader.read_u32());
  VDR_TRY_VOID(reader.read_bytes(4));

  auto& p = weenie.properties;
  // Shared by the data-id and instance-id sections.
  const auto u32 = [](ByteReader& r) { return r.read_u32(); };
  VDR_TRY_VOID(read_section(
      reader, [](ByteReader& r) { return r.read_i32(); },
      [&](std::uint32_t key, std::int32_t value) { p.apply_raw_int(key, value); }));
  VDR_TRY_VOID(read_section(
      reader, [](ByteReader& r) { return r.read_i64(); },
      [&](std::uint32_t key, std::int64_t value) { p.apply_raw_int64(key, value); }));
  // Any nonzero byte counts as true.
  VDR_TRY_VOID(read_section(
      reader, [](ByteReader& r) { return r.read_u8(); },
      [&](std::uint32_t key, std::uint8_t value) { p.apply_raw_bool(key, value != 0); }));
  VDR_TRY_VOID(read_section(
      reader, [](ByteReader& r) { return r.read_f64(); },
      [&](std::uint32_t key, double value) { p.apply_raw_float(key, value); }));
  VDR_TRY_VOID(read_section(
      reader, [](ByteReader& r) { return read_pstring_stored(r); },
      [&](std::uint32_t key, StoredText value) {
        auto& stored = weenie.stored_strings;
        // A clean value for a key erases any raw copy kept from an earlier occurrence of that key,
        // so only the last occurrence decides.
        if (value.text.find("\uFFFD") == std::string::npos) {
          stored.erase(key);
        } else {
          stored.insert_or_assign(key, std::string(reinterpret_cast<const char*>(value.stored.data()),
                                                   value.stored.size()));
        }
        p.apply_raw_string(key, std::move(value.text));
      }));
  // A key the properties do not keep (an empty text, an unknown key) keeps
  // no stored bytes either.
  std::erase_if(weenie.stored_strings, [&](const auto& kv) {
    // This runs once every string has been applied, just before the data-id section.
    const auto key = common::PropertyString::from_repr(kv.first);
    return !key || !p.strings.contains(*key);
  });
  VDR_TRY_VOID(read_section(reader, u32, [&](std::uint32_t key, std::uint32_t value) {
    p.apply_raw_did(key, value);
  }));
  VDR_TRY_VOID(read_section(reader, u32, [&](std::uint32_t key, std::uint32_t value) {
    p.apply_raw_iid(key, value);
  }));
  return weenie;
}

// The returned view points into properties, so it lasts only as long as this weenie is unchanged;
// it is empty when no name string is set.
std::optional<std::string_view> Weenie::name() const {
  const auto it = properties.strings.find(common::kNameString);
  if (it == properties.strings.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> Weenie::icon_id() const {
  const auto it = properties.data_ids.find(common::kIconDataId);
  if (it == properties.data_ids.end()) return std::nullopt;
  return it->second;
}

DatResult<WeenieTable> WeenieTable::unpack(std::span<const std::byte> bytes) {
  ByteReader reader(bytes);
  WeenieTable table;
  VDR_TRY(table.table_id, reader.read_u32());
  VDR_TRY(const std::uint16_t count, reader.read_u16());
  VDR_TRY_VOID(reader.read_u16());
  // Reservation is bounded by the remaining bytes at 30 bytes per entry: a key plus the smallest
  // record.
  table.weenies.reserve(reader.reservation(count, 4 + kMinRecordSize));
  for (std::uint16_t i = 0; i < count; ++i) {
    VDR_TRY(const std::uint32_t key, reader.read_u32());
    VDR_TRY(Weenie weenie, Weenie::unpack_from_reader(reader));
    // A repeated key keeps the later weenie; bytes after the last weenie are not examined.
    table.weenies.insert_or_assign(key, std::move(weenie));
  }
  return table;
}

}  // namespace vandrel::dat
