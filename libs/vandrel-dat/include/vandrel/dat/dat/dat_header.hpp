#pragma once
// The 80-byte DAT header at file offset 0x140, and the dataset kind derived
// from it.
//
//   0x140 u32 magic          0x5442 marks a B-tree DAT file
//   0x144 u32 block_size     bytes per block, link word included
//   0x148 u32 file_size      0x14C u32 dataset (1 portal, 2 cell)
//   0x150 u32 subset         0x154 u32 free_head   0x158 u32 free_tail
//   0x15C u32 free_count     0x160 u32 root_offset (0: empty directory)
//   0x164 u32 new_lru        0x168 u32 old_lru     0x16C u32 use_lru
//   0x170 u32 master_map_id  0x174 u32 engine_version
//   0x178 u32 game_version   0x17C 16 bytes version_string
//   0x18C u32 version_minor

#include <array>
#include <expected>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vandrel/dat/io/read_error.hpp"

namespace vandrel::dat {

inline constexpr std::uint64_t kDatHeaderOffset = 0x140;
inline constexpr std::size_t kDatHeaderSize = 80;
inline constexpr std::uint32_t kDatMagic = 0x5442;

struct DatHeader {
  std::uint32_t magic = 0;
  std::uint32_t block_size = 0;
  std::uint32_t file_size = 0;
  std::uint32_t dataset = 0;
  std::uint32_t subset = 0;
  std::uint32_t free_head = 0;
  std::uint32_t free_tail = 0;
  std::uint32_t free_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t new_lru = 0;
  std::uint32_t old_lru = 0;
  std::uint32_t use_lru = 0;
  std::uint32_t master_map_id = 0;
  std::uint32_t engine_version = 0;
  std::uint32_t game_version = 0;
  std::array<std::uint8_t, 16> version_string{};
  std::uint32_t version_minor = 0;

  // Decodes the header from the bytes read at 0x140 (up to 80 of them); a
  // short buffer fails in the context of the first field it cannot hold.
  static std::expected<DatHeader, ReadError> unpack(std::span<const std::byte> bytes);
};

enum class DatasetKind : std::uint8_t { Portal = 0, Cell = 1, OtherRetail = 2, Unknown = 3 };

DatasetKind dataset_kind(const DatHeader& header);

// "eor/portal" for Portal, "eor/cell" for Cell, none otherwise.
std::optional<std::string_view> dataset_label(DatasetKind kind);

}  // namespace vandrel::dat
