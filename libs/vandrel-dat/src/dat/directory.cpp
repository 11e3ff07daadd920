#include "vandrel/dat/dat/directory.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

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


enum class Order { InOrder, NodeFirst };

// One node on the path of the walk: its stored bytes, whose entries are
// decoded as they are appended.
struct Frame {
  Frame() {}  // the node's bytes are read in, not cleared first
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
  std::size_t slot = 0;          // next branch/entry pair to visit
  bool descended = false;        // whether the branch of `slot` was walked
  std::byte node[kDirectoryNodeSize];

  std::uint32_t branch(std::size_t i) const { return decode_u32(node + 4 * i); }
  DatFileEntry entry(std::size_t k) const {
    return DatFileEntry::decode(node + kDirectoryEntriesAt + kDirectoryEntrySize * k);
  }
  bool leaf() const { return branch(0) == 0; }
};

// The error of a node that counts more entries than it has room for: the
// entry past the last one runs off the node's bytes.
ReadError overfull_error(std::span<const std::byte> node, std::uint32_t count) {
  ByteReader r(node);
  r.seek(kDirectoryEntriesAt);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (auto entry = read_entry(r); !entry) return std::move(entry.error());
  }
  return ReadError::end_of_data();
}

// Where the walk gets its nodes. Each comes from its own chain, except where
// the children of a node lie close together in the file, as the leaves do
// when a writer puts the directory after the contents: then one read of the
// run covers them all and the children are taken from it, which costs a read
// per run of nodes instead of one per node. Nodes far apart (spread among
// the contents) are read one by one, since reading the bytes between them
// would cost more than the reads saved.
class NodeReader {
 public:
  NodeReader(const File& file, std::uint32_t block_size, std::uint64_t file_len)
      : file_(file), chains_(file, block_size, file_len), block_size_(block_size),
        file_len_(file_len) {
    // A node's chain when its blocks follow each other: full blocks, then
    // the rest in the last one.
    const std::uint64_t payload = block_size > 4 ? block_size - 4 : 0;
    const std::uint64_t blocks = payload == 0 ? 1 : (kDirectoryNodeSize + payload - 1) / payload;
    extent_ = (blocks - 1) * block_size + 4 + (kDirectoryNodeSize - (blocks - 1) * payload);
  }

  // The bytes of the node at `offset`, at `depth` of the path.
  DatResult<void> read(std::size_t depth, std::uint32_t offset, std::span<std::byte> out) {
    if (depth > 0 && depth <= kReadAheadDepth && take(windows_[depth - 1], offset, out)) return {};
    return chains_.read_into(offset, out);
  }

  // Reads ahead the runs of nearby children of the node `f` at `depth`.
  void read_ahead(std::size_t depth, const Frame& f) {
    if (depth >= kReadAheadDepth) return;
    Window& window = windows_[depth];
    window.runs.clear();
    if (f.leaf()) return;
    std::array<std::uint32_t, kDirectoryBranches> children;
    std::size_t n = 0;
    for (std::size_t i = 0; i <= f.count; ++i) {
      if (const std::uint32_t child = f.branch(i); child != 0 && child < file_len_) {
        children[n++] = child;
      }
    }
    std::sort(children.begin(), children.begin() + n);
    std::size_t size = 0;
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i;
      while (j + 1 < n && children[j + 1] - children[j] <= kNearby * extent_) ++j;
      if (j > i) {
        const std::uint64_t end = std::min(children[j] + extent_, file_len_);
        window.runs.push_back({children[i], size, static_cast<std::size_t>(end - children[i])});
        size += window.runs.back().size;
      }
      i = j + 1;
    }
    if (window.runs.empty()) return;
    window.bytes.resize(size);
    for (const Run& run : window.runs) {
      if (!file_.read_exact_at(std::span(window.bytes).subspan(run.at, run.size), run.start)) {
        // The children are then read one by one, failing as they fail.
        window.runs.clear();
        return;
      }
    }
  }

 private:
  // Children lying at most this many node lengths apart are read together.
  static constexpr std::uint64_t kNearby = 4;
  // Real trees are a few levels deep; below this, nodes are read one by one.
  static constexpr std::size_t kReadAheadDepth = 8;

  struct Run {
    std::uint64_t start;  // in the file
    std::size_t at;       // in the window's bytes
    std::size_t size;
  };
  struct Window {
    std::vector<Run> runs;
    std::vector<std::byte> bytes;
  };

  // Copies the node at `offset` out of the window if one run holds its chain.
  bool take(const Window& window, std::uint32_t offset, std::span<std::byte> out) const {
    for (const Run& run : window.runs) {
      if (offset < run.start || offset - run.start >= run.size) continue;
      std::size_t filled = 0;
      return follow_chain_in(std::span(window.bytes).subspan(run.at, run.size), run.start,
                             block_size_, offset, static_cast<std::uint32_t>(out.size()),
                             [&](std::span<const std::byte> piece) {
                               std::copy(piece.begin(), piece.end(), out.begin() + filled);
                               filled += piece.size();
                             });
    }
    return false;
  }

  const File& file_;
  BlockChainReader chains_;
  std::uint32_t block_size_;
  std::uint64_t file_len_;
  std::uint64_t extent_ = 0;
  std::array<Window, kReadAheadDepth> windows_;
};

// Walks the tree depth-first, reading each node once, the nodes in the same
// order whichever the entry order: a node, then its children left to right.
// InOrder appends the entries between their neighbouring subtrees (a sound
// B-tree comes out sorted); NodeFirst appends a node's entries as it is read.
// Returns whether the appended ids strictly ascend.
DatResult<bool> walk(NodeReader& nodes, std::uint32_t root, Order order,
                     DirectoryEntries& out) {
  std::vector<Frame> path;
  path.reserve(kDirectoryMaxDepth);
  std::unordered_set<std::uint32_t> visited;
  bool ascending = true;
  auto append = [&](const DatFileEntry& e) {
    ascending = ascending && (out.empty() || out.back().id < e.id);
    out.push_back(e);
  };
  auto enter = [&](std::uint32_t offset, std::uint32_t parent) -> DatResult<void> {
    if (!visited.insert(offset).second) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory node at 0x{:08X} is reached twice (from node 0x{:08X}); the tree loops",
          offset, parent)));
    }
    if (path.size() >= kDirectoryMaxDepth) {
      return std::unexpected(DatError::corruption(fmt::format(
          "directory nests deeper than {} levels at node 0x{:08X}", kDirectoryMaxDepth, offset)));
    }
    const std::size_t depth = path.size();
    Frame& f = path.emplace_back();
    if (auto read = nodes.read(depth, offset, f.node); !read) {
      path.pop_back();
      return std::unexpected(std::move(read.error()));
    }
    f.offset = offset;
    f.count = decode_u32(f.node + kDirectoryCountAt);
    if (f.count > kDirectoryEntries) {
      return std::unexpected(DatError(overfull_error(f.node, f.count)));
    }
    if (order == Order::NodeFirst) {
      for (std::uint32_t k = 0; k < f.count; ++k) append(f.entry(k));
    }
    nodes.read_ahead(depth, f);
    return {};
  };

  VDR_TRY_VOID(enter(root, 0));
  while (!path.empty()) {
    Frame& f = path.back();
    const bool leaf = f.leaf();
    if (!leaf && f.slot <= f.count && !f.descended) {
      f.descended = true;
      if (const std::uint32_t child = f.branch(f.slot); child != 0) {
        VDR_TRY_VOID(enter(child, f.offset));
      }
      continue;
    }
    if (f.slot >= f.count) {
      path.pop_back();
      continue;
    }
    if (order == Order::InOrder) append(f.entry(f.slot));
    ++f.slot;
    f.descended = false;
  }
  return ascending;
}

}  // namespace

const DatFileEntry* DirectoryMap::find(std::uint32_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const DatFileEntry& e, std::uint32_t key) { return e.id < key; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

DatResult<DirectoryMap> read_directory(const File& file, std::uint32_t block_size,
                                       std::uint64_t file_len, std::uint32_t root_offset) {
  if (root_offset == 0) return DirectoryMap();
  NodeReader nodes(file, block_size, file_len);
  DirectoryEntries collected;
  VDR_TRY(const bool sorted, walk(nodes, root_offset, Order::InOrder, collected));
  if (sorted) return DirectoryMap(std::move(collected));

  // A tree whose keys are out of order or repeated: where an id occurs more
  // than once, the occurrence visited last in a node-first walk wins.
  collected.clear();
  VDR_TRY_VOID(walk(nodes, root_offset, Order::NodeFirst, collected));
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
