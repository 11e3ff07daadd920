#pragma once
// Weenies: the templates from which the game creates objects. A weenie record
// (all numbers little-endian):
//
//   u32  wcid
//   u32  weenie_type
//   4    unused, must be present
//   then seven property sections, always present and in this order, each a
//   u16 count followed by count pairs of u32 key and value:
//     ints (i32), int64s (i64), bools (u8, non-zero is true), floats (f64),
//     strings (read_pstring_char), data ids (u32), instance ids (u32)
//
// A weenie table file (ids 0x0E000000..0x0EFFFFFF):
//
//   0  u32  table_id
//   4  u16  record count
//   6  u16  unused, must be present
//   8  ...  count times: u32 key, then a weenie record
//
// Pairs are applied to the property store in file order, so a later pair
// replaces or removes what an earlier one set. Every failure is a read past
// the end, reported as BinRead "failed to fill whole buffer" without field
// context.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <unordered_map>

#include "vandrel/common/properties.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

struct Weenie {
  std::uint32_t wcid = 0;
  std::uint32_t weenie_type = 0;
  common::WorldObjectProperties properties;
  // The stored bytes (mark and text, without trailing NULs) of each string
  // property whose text holds U+FFFD, keyed by the string key: decoding puts
  // that mark in place of bytes that are no text, so two texts can read the
  // same and still differ in what was stored.
  std::map<std::uint32_t, std::string> stored_strings;

  // Decodes the record at the start of the bytes; bytes after it are ignored.
  [[nodiscard]] static DatResult<Weenie> unpack(std::span<const std::byte> bytes);
  // Decodes the record at the reader's position and leaves the reader after it.
  [[nodiscard]] static DatResult<Weenie> unpack_from_reader(ByteReader& reader);

  // The name (string key 1) and the icon (data-id key 8), when set.
  std::optional<std::string_view> name() const;
  std::optional<std::uint32_t> icon_id() const;
};

struct WeenieTable {
  std::uint32_t table_id = 0;
  std::unordered_map<std::uint32_t, Weenie> weenies;  // a later duplicate key wins

  [[nodiscard]] static DatResult<WeenieTable> unpack(std::span<const std::byte> bytes);
};

// A length-prefixed string: a u16 length (0xFFFF: a u32 length follows), the
// bytes, then the position moves on to the next multiple of 4 from the start
// of the reader's buffer (the skipped bytes need not exist). Trailing NULs are
// dropped as whole characters of the encoding the text's byte-order mark
// selects, and the rest is decoded (windows-1252 without a mark).
[[nodiscard]] DatResult<std::string> read_pstring_char(ByteReader& reader);

// The same string, decoded, with the stored bytes it was decoded from.
struct StoredText {
  std::string text;
  std::span<const std::byte> stored;
};
[[nodiscard]] DatResult<StoredText> read_pstring_stored(ByteReader& reader);

}  // namespace vandrel::dat
