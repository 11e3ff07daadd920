#include "vandrel/dat/dat/directory.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

constexpr std::uint32_t kNodeSize = 1716;
constexpr std::size_t kBranches = 62;
// Real directories are a handful of levels deep; anything deeper is damage.
constexpr std::size_t kMaxDepth = 64;

std::expected<DatFileEntry, ReadError> read_entry(ByteReader& r) {
  constexpr std::string_view kRecord = "DatFileEntry";
  DatFileEntry e;
  VDR_TRY(e.bit_flags, r.read_u32("bit_flags", kRecord));
  VDR_TRY(e.id, r.read_u32("id", kRecord));
  VDR_TRY(e.offset, r.read_u32("offset", kRecord));
  VDR_TRY(e.size, r.read_u32("size", kRecord));
  VDR_TRY(e.timestamp, r.read_u32("timestamp", kRecord));
  VDR_TRY(e.version, r.read_u32("version", kRecord));
  return e;
}

}  // namespace

const DatFileEntry* DirectoryMap::find(std::uint32_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const DatFileEntry& e, std::uint32_t key) { return e.id < key; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

DatResult<std::vector<std::byte>> read_file_data(const File& file, std::uint32_t block_size,
                                                 std::uint32_t offset, std::uint32_t length) {
  std::vector<std::byte> out;
  if (length == 0) return out;
  // A chain never holds more bytes than the file: a longer one could only be
  // served by running past the end or by revisiting blocks.
  VDR_TRY(const std::uint64_t file_len, file.len());
  if (length > file_len) return std::unexpected(IoError::end_of_data());
  out.resize(length);

  const std::uint32_t payload = block_size > 4 ? block_size - 4 : 0;
  std::uint64_t block = offset;
  std::size_t filled = 0;
  std::vector<std::byte> scratch;
  while (true) {
    // The link word and the payload this block contributes, in one read: the
    // chain needs both whichever way the link points.
    const std::size_t want = std::min<std::size_t>(payload, length - filled);
    scratch.resize(4 + want);
    VDR_TRY_VOID(file.read_exact_at(scratch, block));
    const std::uint32_t link = static_cast<std::uint32_t>(scratch[0]) |
                               static_cast<std::uint32_t>(scratch[1]) << 8 |
                               static_cast<std::uint32_t>(scratch[2]) << 16 |
                               static_cast<std::uint32_t>(scratch[3]) << 24;
    std::copy(scratch.begin() + 4, scratch.end(), out.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += want;
    if (link == 0) {
      // The last block: everything that remains is read contiguously.
      if (filled < length) {
        VDR_TRY_VOID(file.read_exact_at(std::span(out).subspan(filled), block + 4 + want));
      }
      return out;
    }
    if (want == 0) {
      return std::unexpected(DatError::corruption(fmt::format(
          "block size {} leaves no room for data in the chain at 0x{:08X}", block_size, offset)));
    }
    if (filled == length) return out;
    block = link;
  }
}

DatResult<DirectoryMap> read_directory(const File& file, std::uint32_t block_size,
                                       std::uint32_t root_offset) {
  std::vector<DatFileEntry> collected;
  if (root_offset == 0) return DirectoryMap();

  struct Pending {
    std::uint32_t offset;
    std::uint32_t parent;
    std::size_t depth;
  };
  // Depth-first, a node's own entries before its children, children from
  // left to right; the explicit stack keeps damaged trees off the call stack.
  std::vector<Pending> stack{{root_offset, 0, 0}};
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    const Pending node = stack.back();
    stack.pop_back();
    if (!visited.insert(node.offset).second) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory node at 0x{:08X} is reached twice (from node 0x{:08X}); the tree loops",
          node.offset, node.parent)));
    }
    if (node.depth >= kMaxDepth) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory nests deeper than {} levels at node 0x{:08X}", kMaxDepth, node.offset)));
    }
    VDR_TRY(auto bytes, read_file_data(file, block_size, node.offset, kNodeSize));
    ByteReader r(bytes);
    std::uint32_t branches[kBranches];
    for (auto& b : branches) b = *r.read_u32();
    const std::uint32_t count = *r.read_u32();
    for (std::uint32_t k = 0; k < count; ++k) {
      VDR_TRY(auto entry, read_entry(r));
      collected.push_back(entry);
    }
    if (branches[0] == 0) continue;  // a leaf
    const std::size_t last = std::min<std::size_t>(count, kBranches - 1);
    for (std::size_t j = last + 1; j-- > 0;) {
      if (branches[j] != 0) stack.push_back({branches[j], node.offset, node.depth + 1});
    }
  }

  // Where an id occurs more than once, the occurrence visited last wins.
  std::stable_sort(collected.begin(), collected.end(),
                   [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
  // Deduplicated in place: a second copy would double the peak memory.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (i + 1 < collected.size() && collected[i + 1].id == collected[i].id) continue;
    collected[kept++] = collected[i];
  }
  collected.resize(kept);
  return DirectoryMap(std::move(collected));
}

}  // namespace vandrel::dat
