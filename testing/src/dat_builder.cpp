/*
 * Builds DAT archive images in memory for tests. Each added record is kept with its stored bytes
 * and flags. build() lays the records out in fixed-size blocks, each chained to the next by a
 * leading offset, indexes them in a B-tree of directory nodes and writes the header last. The
 * placement option decides whether all record contents come before the tree or are written while
 * the tree is laid out, next to the nodes that hold them. build_node writes each subtree before
 * its parent, so node_offsets is reversed to list the root first; lzss_compress gives the stored
 * form used by add_compressed.
 */
#include "vandrel/testing/dat_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>

#include "vandrel/dat/io/coding.hpp"

namespace vandrel::testing {
namespace {

// The header is written at this offset, and blocks begin only at the first block boundary after
// its 80 bytes.
constexpr std::uint32_t kHeaderOffset = 0x140;
// A node holds 62 branch offsets (248 bytes), an entry count at 248 and 61 entry slots of 24 bytes
// from 252, so 252 + 61 * 24 = 1716; only the first 16 bytes of each slot are filled.
constexpr std::size_t kNodeSize = 1716;
constexpr std::size_t kMaxEntries = 61;
constexpr std::size_t kMaxBranches = 62;

struct DirEntry {
  // While build() runs, offset first holds the record's index into entries_ and is replaced by its
  // block offset once the content is written.
  std::uint32_t bit_flags, id, offset, size;
};

// Writes an entry's content when the layout puts it beside the nodes.
using PlaceContent = std::function<void(DirEntry&)>;

// Appends blocks to the image and links them into chains.
class BlockWriter {
 public:
  BlockWriter(std::string& image, std::uint32_t block_size)
      : image_(image), block_size_(block_size) {}

  // Writes content along a fresh chain and returns its first block.
  std::uint32_t write_chain(std::string_view content) {
    // The first 4 bytes of each block hold the offset of the next block, or 0 in the last block;
    // the rest carries content. With a block size of 256, a 1716-byte node needs ceil(1716 / 252)
    // = 7 blocks.
    const std::size_t payload = block_size_ - 4;
    // Empty content still takes one zero-filled block, so every chain has a first block to point
    // at.
    std::size_t blocks = std::max<std::size_t>(1, (content.size() + payload - 1) / payload);
    std::uint32_t first = static_cast<std::uint32_t>(image_.size());
    for (std::size_t b = 0; b < blocks; ++b) {
      std::size_t start = image_.size();
      image_.resize(start + block_size_, '\0');
      std::uint32_t next = b + 1 < blocks ? static_cast<std::uint32_t>(start + block_size_) : 0;
      put_u32(image_, start, next);
      std::size_t from = b * payload;
      if (from < content.size()) {
        std::size_t n = std::min(payload, content.size() - from);
        std::memcpy(image_.data() + start + 4, content.data() + from, n);
      }
    }
    return first;
  }

 private:
  std::string& image_;
  std::uint32_t block_size_;
};

// Returns how many entries a subtree of this depth can hold: 61 at depth 0, and 61 + 62 * 61 =
// 3843 at depth 1.
std::size_t capacity(int depth) {
  std::size_t c = kMaxEntries;
  for (int d = 0; d < depth; ++d) c = kMaxEntries + kMaxBranches * c;
  return c;
}

// Lays out a subtree over sorted entries; returns the node offset. The node
// is written after its subtrees and after `place` saw each of its own entries.
std::uint32_t build_node(std::span<DirEntry> entries, int depth, BlockWriter& blocks,
                         BuiltDat& built, const PlaceContent& place) {
  std::string node(kNodeSize, '\0');
  std::vector<std::uint32_t> branches;
  std::vector<DirEntry> own;
  if (depth == 0) {
    for (DirEntry& e : entries) place(e);
    own.assign(entries.begin(), entries.end());
  } else {
    const std::size_t child_cap = capacity(depth - 1);
    // Uses the fewest children that fit, with one entry kept in this node between each pair of
    // children. With 100 entries at depth 1, two children of 61 hold 1 + 122 >= 100, so two
    // children are enough.
    std::size_t children = 2;
    while ((children - 1) + children * child_cap < entries.size()) ++children;
    const std::size_t in_children = entries.size() - (children - 1);
    std::size_t pos = 0;
    for (std::size_t c = 0; c < children; ++c) {
      // Spreads the remaining entries evenly, and earlier children take the extra ones: 99 entries
      // over 2 children give 50 and 49, with entry 50 kept here between them.
      std::size_t n = in_children / children + (c < in_children % children ? 1 : 0);
      branches.push_back(build_node(entries.subspan(pos, n), depth - 1, blocks, built, place));
      pos += n;
      if (c + 1 < children) {
        // place sees each separator after its left subtree and before its right one, so contents
        // written beside the nodes come out in ascending id order.
        place(entries[pos]);
        own.push_back(entries[pos++]);
      }
    }
  }
  for (std::size_t i = 0; i < branches.size(); ++i) put_u32(node, 4 * i, branches[i]);
  put_u32(node, 248, static_cast<std::uint32_t>(own.size()));
  for (std::size_t k = 0; k < own.size(); ++k) {
    std::size_t at = 252 + 24 * k;
    put_u32(node, at, own[k].bit_flags);
    put_u32(node, at + 4, own[k].id);
    put_u32(node, at + 8, own[k].offset);
    put_u32(node, at + 12, own[k].size);
  }
  std::uint32_t offset = blocks.write_chain(node);
  // Offsets are pushed in post-order, children before parents; build() reverses the list so the
  // root comes first.
  built.node_offsets.push_back(offset);
  return offset;
}

}  // namespace

DatBuilder& DatBuilder::add(std::uint32_t id, std::string_view content) {
  return add_raw(id, content, 0);
}

DatBuilder& DatBuilder::add_compressed(std::uint32_t id, std::string_view content) {
  // Flag 1 marks the stored bytes as lzss_compress output; add stores the bytes as given, with
  // flag 0.
  return add_raw(id, lzss_compress(content), 1);
}

DatBuilder& DatBuilder::add_raw(std::uint32_t id, std::string_view stored,
                                std::uint32_t bit_flags) {
  entries_.push_back({id, std::string(stored), bit_flags});
  return *this;
}

BuiltDat DatBuilder::build() const {
  // With 4 bytes or fewer, write_chain's payload of block_size - 4 would be zero, and it divides
  // by that payload.
  if (header_.block_size <= 4) throw std::invalid_argument("block size must exceed 4");
  BuiltDat built;
  std::string& image = built.image;
  // Blocks start at the first block boundary after the header.
  std::size_t first_block = kHeaderOffset + 80;
  // Rounds 0x140 + 80 = 400 up to a whole block, so a block size of 256 puts the first block at
  // 512.
  first_block = (first_block + header_.block_size - 1) / header_.block_size * header_.block_size;
  image.assign(first_block, '\0');
  BlockWriter blocks(image, header_.block_size);

  // Directory entries refer to their content by its index until it is written.
  std::vector<DirEntry> dir;
  const bool beside = placement_ == NodePlacement::BesideEntries;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    // Without BesideEntries, every content is written here in the order added, before any node.
    std::uint32_t offset = static_cast<std::uint32_t>(i);
    if (!beside) {
      offset = blocks.write_chain(e.stored);
      built.file_offsets[e.id] = offset;
    }
    dir.push_back({e.bit_flags, e.id, offset, static_cast<std::uint32_t>(e.stored.size())});
  }
  // stable_sort keeps records with the same id in the order they were added.
  std::stable_sort(dir.begin(), dir.end(), [](auto& a, auto& b) { return a.id < b.id; });
  // Only the BesideEntries layout writes content here, replacing the index held in offset with the
  // chain's offset; for a repeated id, file_offsets keeps the one written last.
  const PlaceContent place = [&](DirEntry& e) {
    if (!beside) return;
    const auto& stored = entries_[e.offset];
    e.offset = blocks.write_chain(stored.stored);
    built.file_offsets[stored.id] = e.offset;
  };
  if (!dir.empty()) {
    // Picks the smallest depth whose capacity holds every entry: up to 61 entries fit in a single
    // root, and up to 3843 need depth 1.
    int depth = 0;
    while (capacity(depth) < dir.size()) ++depth;
    built.root_offset = build_node(dir, depth, blocks, built, place);
    std::reverse(built.node_offsets.begin(), built.node_offsets.end());
  }

  std::size_t h = kHeaderOffset;
  put_u32(image, h + 0x00, header_.magic);
  put_u32(image, h + 0x04, header_.block_size);
  // The file size is recorded after all blocks are appended, so it covers the whole image.
  put_u32(image, h + 0x08, static_cast<std::uint32_t>(image.size()));
  put_u32(image, h + 0x0C, header_.dataset);
  // With no entries, no tree is built and root_offset keeps the value BuiltDat starts with.
  put_u32(image, h + 0x20, built.root_offset);
  return built;
}

void DatBuilder::write(const std::filesystem::path& path) const {
  BuiltDat built = build();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(built.image.data(), static_cast<std::streamsize>(built.image.size()));
  // The stream state checked after writing catches a failed open or a failed write alike.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string lzss_compress(std::string_view content) {
  std::string out;
  // The output starts with the uncompressed size. Then each flag byte governs up to eight items,
  // bit 7 first: a clear bit means one literal byte and a set bit means a two-byte back-reference.
  append_u32(out, static_cast<std::uint32_t>(content.size()));
  // Lengths 2 to 17 are stored as length - 2 in 4 bits, and distances up to 4095 are stored in 12
  // bits.
  constexpr std::size_t kMaxDistance = 4095, kMinCount = 2, kMaxCount = 17;
  // last maps each two-byte pair to the most recent position where it starts, so only that one
  // candidate is tried at each position.
  std::vector<std::int64_t> last(1 << 16, -1);
  auto key = [&](std::size_t i) {
    return (static_cast<unsigned char>(content[i]) << 8) | static_cast<unsigned char>(content[i + 1]);
  };
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t flag_at = out.size();
    out += '\0';
    unsigned char flags = 0;
    for (int bit = 7; bit >= 0 && pos < content.size(); --bit) {
      std::size_t best_len = 0, best_dist = 0;
      if (pos + 1 < content.size()) {
        std::int64_t cand = last[key(pos)];
        if (cand >= 0 && pos - static_cast<std::size_t>(cand) <= kMaxDistance) {
          std::size_t dist = pos - static_cast<std::size_t>(cand);
          std::size_t len = 0;
          // Overlapping copies repeat the pattern byte by byte.
          while (len < kMaxCount && pos + len < content.size() &&
                 content[static_cast<std::size_t>(cand) + len] == content[pos + len]) {
            ++len;
          }
          if (len >= kMinCount) {
            best_len = len;
            best_dist = dist;
          }
        }
      }
      // Every position the step covers is entered into last, so later matches can point into a
      // copied run; key reads a following byte, hence i + 1 < size.
      std::size_t step = best_len ? best_len : 1;
      for (std::size_t i = pos; i < pos + step && i + 1 < content.size(); ++i) {
        last[key(i)] = static_cast<std::int64_t>(i);
      }
      if (best_len) {
        flags |= static_cast<unsigned char>(1u << bit);
        // The low 8 bits of the distance go first, then its top 4 bits above length - 2. For
        // "aaaa" the output is 'a' as a literal, then distance 1 with length 3 as bytes 0x01 0x01,
        // under flag byte 0x40.
        out += static_cast<char>(best_dist & 0xFF);
        out += static_cast<char>(((best_dist >> 8) << 4) | (best_len - 2));
      } else {
        out += content[pos];
      }
      pos += step;
    }
    // The flag byte is reserved before its items and filled in once the group is done; the last
    // group may hold fewer than eight items.
    out[flag_at] = static_cast<char>(flags);
  }
  return out;
}

// Writes inside the image; the offset must leave room for the value.
void put_u16(std::string& image, std::size_t offset, std::uint16_t value) {
  dat::encode_u16(image.data() + offset, value);
}
void put_u32(std::string& image, std::size_t offset, std::uint32_t value) {
  dat::encode_u32(image.data() + offset, value);
}
void put_u64(std::string& image, std::size_t offset, std::uint64_t value) {
  dat::encode_u64(image.data() + offset, value);
}
std::uint32_t get_u32(std::string_view image, std::size_t offset) {
  return dat::decode_u32(image.data() + offset);
}
// Unlike the put_* helpers, the append_* helpers grow the string; the float forms store the
// value's bit pattern.
void append_u16(std::string& out, std::uint16_t value) { dat::put_u16(out, value); }
void append_u32(std::string& out, std::uint32_t value) { dat::put_u32(out, value); }
void append_u64(std::string& out, std::uint64_t value) { dat::put_u64(out, value); }
void append_f32(std::string& out, float value) { append_u32(out, std::bit_cast<std::uint32_t>(value)); }
void append_f64(std::string& out, double value) { append_u64(out, std::bit_cast<std::uint64_t>(value)); }

}  // namespace vandrel::testing
