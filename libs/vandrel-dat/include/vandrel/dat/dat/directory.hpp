#pragma once
// The directory of a DAT file: a B-tree of nodes, each stored as a block
// chain of exactly 1716 bytes:
//
//   0    62 x u32  branches (child node offsets, 0 = none)
//   248  u32       entry count
//   252  61 x 24   entries (DatFileEntry)
//
// The whole tree is walked once at opening into a flat map keyed by file id.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/io/large_allocator.hpp"

namespace vandrel::dat {

enum class DatasetKind : std::uint8_t;
enum class DatFileType : std::uint32_t;

// The node layout above.
inline constexpr std::uint32_t kDirectoryNodeSize = 1716;
inline constexpr std::size_t kDirectoryBranches = 62;
inline constexpr std::size_t kDirectoryEntries = 61;
inline constexpr std::size_t kDirectoryCountAt = 248;
inline constexpr std::size_t kDirectoryEntriesAt = 252;
inline constexpr std::size_t kDirectoryEntrySize = 24;
// Real directories are a handful of levels deep; anything deeper is damage.
inline constexpr std::size_t kDirectoryMaxDepth = 64;

// One directory entry (24 bytes, six u32 in this order).
struct DatFileEntry {
  std::uint32_t bit_flags = 0;  // bit 0: stored compressed
  std::uint32_t id = 0;
  std::uint32_t offset = 0;  // first block of the content chain
  std::uint32_t size = 0;    // stored bytes along the chain
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  bool compressed() const { return (bit_flags & 1) != 0; }
  // The entry from its 24 stored bytes.
  static DatFileEntry decode(const std::byte* record) {
    return {decode_u32(record),      decode_u32(record + 4),  decode_u32(record + 8),
            decode_u32(record + 12), decode_u32(record + 16), decode_u32(record + 20)};
  }
  // The entry's type in an archive of the given kind.
  DatFileType file_type_in_dat(DatasetKind kind) const;
};

// Entries in a table as large as a directory's.
using DirectoryEntries = std::vector<DatFileEntry, LargeAllocator<DatFileEntry>>;

// The directory map from file id to entry: a flat vector sorted by id, one
// entry per id (where the tree lists an id twice, the occurrence visited last).
class DirectoryMap {
 public:
  DirectoryMap() = default;
  explicit DirectoryMap(DirectoryEntries sorted) : entries_(std::move(sorted)) {}

  const DatFileEntry* find(std::uint32_t id) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Iteration is in ascending id order.
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  DirectoryEntries entries_;
};

// Walks the whole tree from the root node offset (0: empty directory) of a
// file of `file_len` bytes.
DatResult<DirectoryMap> read_directory(const File& file, std::uint32_t block_size,
                                       std::uint64_t file_len, std::uint32_t root_offset);

}  // namespace vandrel::dat
