#pragma once
// The walk behind verify_dat: every block of the file gets one owner (the
// header, a directory node, an entry or the free list); a block claimed twice,
// a chain that leaves the file or loops, and a block nobody owns are the
// problems it reports.

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/dat/verify.hpp"
#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat::detail {

// Every block has its owner in a flat table (four bytes a block). Blocks of
// at least this size also have their link words read into a table of their
// own in one sequential pass, which makes the walk of the entries a walk in
// memory; smaller blocks are followed through runs read from the file, so
// that absurdly small blocks cost no more than the owner table.
inline constexpr std::uint32_t kMinLinkTableBlock = 64;
// Without the link table, entries' blocks are read in runs of this length.
inline constexpr std::size_t kEntryRun = 64u << 10;
// The sequential pass that collects link words reads this much at a time.
inline constexpr std::size_t kScanChunk = 4u << 20;
// The most entries room is made for before the directory is walked.
inline constexpr std::uint64_t kReservedEntries = 4u << 20;
// Files at least this large are scanned by two threads.
inline constexpr std::uint64_t kParallelScan = 64u << 20;

inline constexpr std::uint32_t kNoOwner = 0;
// A block's owner: an entry (its index + 1), a directory node (kNodeBase +
// the node's number in the walk) or the free list.
inline constexpr std::uint32_t kNodeBase = 0x80000000;
inline constexpr std::uint32_t kFreeOwner = 0xFFFFFFFF;

class Walker {
 public:
  Walker(const File& file, const DatHeader& header, std::uint64_t file_len, DatVerifyReport& report)
      : file_(file),
        header_(header),
        file_len_(file_len),
        report_(report),
        chains_(file, header.block_size, file_len) {
    block_size_ = header.block_size;
    payload_ = block_size_ - 4;
    if (std::has_single_bit(block_size_)) shift_ = static_cast<unsigned>(std::countr_zero(block_size_));
    // The blocks that hold any byte of the header are the header's own.
    const std::uint64_t header_end = kDatHeaderOffset + kDatHeaderSize;
    first_block_ = (header_end + block_size_ - 1) / block_size_ * block_size_;
    // Chains are linked by 32-bit offsets: no block of a chain starts past
    // the last one such an offset reaches, however long the file.
    const std::uint64_t reachable = std::min<std::uint64_t>(file_len, std::uint64_t{1} << 32);
    owners_.assign((reachable + block_size_ - 1) / block_size_, kNoOwner);
    run_blocks_ = kDirectoryNodeSize / payload_ + 2;
  }

  // Takes every block's link word into the table, when blocks are large
  // enough for it; smaller ones are followed through longer runs from here
  // on. The directory is walked without it (a node's few blocks are read
  // together), so that callers can start on the entries the directory lists
  // while this reads the file.
  void take_links() {
    if (block_size_ >= kMinLinkTableBlock) {
      links_.assign(owners_.size(), 0);
      have_links_ = scan_links();
      if (!have_links_) links_ = {};
    } else {
      run_blocks_ = std::max<std::uint64_t>(run_blocks_, kEntryRun / block_size_);
    }
  }

  void walk_directory();
  void sort_entries();
  void walk_entries();
  void walk_free_list();

 private:
  struct Frame {
    std::uint32_t offset;
    std::size_t depth;
    std::uint32_t branches[kDirectoryBranches];
    std::uint32_t count;
    bool leaf;
    std::vector<DatFileEntry> entries;
    std::size_t step = 0;  // even 2k: child k; odd 2k+1: entry k
  };

  // Reads the link word of every block in sequential passes, the two halves
  // of a large file at once.
  bool scan_links() {
    const std::uint64_t blocks = links_.size();
    const auto scan = [this](std::uint64_t first, std::uint64_t end) {
      // Blocks larger than a chunk (a header may declare blocks of
      // gigabytes): each one's link word alone.
      if (block_size_ > kScanChunk) return scan_link_words(first, end);
      const std::size_t per_chunk = kScanChunk / block_size_;
      // Never more than the file.
      std::vector<std::byte> chunk(
          static_cast<std::size_t>(std::min<std::uint64_t>(per_chunk * block_size_, file_len_)));
      for (std::uint64_t b = first; b < end; b += per_chunk) {
        const std::uint64_t at = b * block_size_;
        const std::uint64_t count = std::min<std::uint64_t>(per_chunk, end - b);
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count * block_size_, file_len_ - at));
        if (!file_.read_exact_at(std::span(chunk).first(n), at)) return false;
        for (std::size_t k = 0, off = 0; off + 4 <= n; ++k, off += block_size_) {
          links_[b + k] = decode_u32(chunk.data() + off);
        }
      }
      return true;
    };
    if (file_len_ < kParallelScan) return scan(0, blocks);
    // A helper that cannot be started leaves the whole scan to this thread;
    // a failure on the helper's side comes back here once it has ended.
    bool second_half = false;
    std::exception_ptr helper_failed;
    std::optional<std::jthread> helper;
    try {
      helper.emplace([&] {
        try {
          second_half = scan(blocks / 2, blocks);
        } catch (...) {
          helper_failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      return scan(0, blocks);
    }
    const bool first_half = scan(0, blocks / 2);
    helper->join();
    if (helper_failed) std::rethrow_exception(helper_failed);
    return first_half && second_half;
  }

  // The link words of the blocks [first, end), one read each.
  bool scan_link_words(std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t b = first; b < end; ++b) {
      const std::uint64_t at = b * block_size_;
      std::byte word[4];
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(4, file_len_ - at));
      if (!file_.read_exact_at(std::span(word).first(n), at)) return false;
      if (n == 4) links_[b] = decode_u32(word);
    }
    return true;
  }

  std::uint64_t index_of(std::uint64_t block) const {
    return shift_ ? block >> shift_ : block / block_size_;
  }

  // What keeps `block` from being a block of a chain or of the free list
  // whose first `used` bytes are read, as "block 0x...: ..." text: it must
  // lie inside the file, past the header's blocks and on a block boundary.
  // Once every block is on a boundary, two chains that share a byte share a
  // block, and the owner table sees them.
  std::optional<std::string> misplaced(std::uint64_t block, std::uint64_t used) const {
    if (block + used > file_len_) {
      return fmt::format("block 0x{:08X} lies outside the file ({} bytes)", block, file_len_);
    }
    if (block < first_block_) {
      return fmt::format("block 0x{:08X} lies in the header, before the first block at 0x{:08X}",
                         block, first_block_);
    }
    if (index_of(block) * block_size_ != block) {
      return fmt::format("block 0x{:08X} is not aligned to the block size {}", block, block_size_);
    }
    return std::nullopt;
  }

  // A block's link word: from the table, else from the run of blocks read
  // last, else from a new run read from the block on (callers have checked
  // that the block's link word lies inside the file).
  std::optional<std::uint32_t> link_at(std::uint64_t block) {
    if (have_links_) return links_[index_of(block)];
    if (block >= run_start_ && block - run_start_ + 4 <= run_.size()) {
      return decode_u32(run_.data() + (block - run_start_));
    }
    const std::uint64_t want = run_blocks_ * block_size_;
    run_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, file_len_ - block)));
    run_start_ = block;
    if (run_.size() < 4 || !file_.read_exact_at(run_, block)) {
      run_.clear();
      return std::nullopt;
    }
    return decode_u32(run_.data());
  }

  std::string describe(std::uint32_t who) const {
    if (who == kFreeOwner) return "the free list";
    if (who >= kNodeBase) return fmt::format("directory node 0x{:08X}", node_offsets_[who - kNodeBase]);
    return fmt::format("entry {:08X}", report_.entries[who - 1].id);
  }

  // Follows a chain of `length` bytes from `start`, marking its blocks as
  // `who`'s. Problems go to `problems`; returns whether the chain is sound.
  // A directory node's blocks are kept in chain_ for gather.
  bool walk_chain(std::uint32_t start, std::uint32_t length, std::uint32_t who,
                  std::vector<std::string>& problems) {
    const bool node = who >= kNodeBase;
    chain_.clear();
    std::uint64_t block = start;
    std::uint64_t remaining = length;
    std::uint64_t blocks = 0;
    while (true) {
      const std::uint64_t take = std::min<std::uint64_t>(payload_, remaining);
      if (auto what = misplaced(block, 4 + take)) {
        problems.push_back("chain " + std::move(*what));
        return false;
      }
      std::uint32_t& owner = owners_[index_of(block)];
      if (owner == who) {
        problems.push_back(fmt::format("chain loops back to block 0x{:08X}", block));
        return false;
      }
      if (owner != kNoOwner) {
        problems.push_back(
            fmt::format("chain block 0x{:08X} is also used by {}", block, describe(owner)));
        return false;
      }
      owner = who;
      ++blocks;
      if (node) chain_.push_back(block);
      const auto link = link_at(block);
      if (!link) {
        problems.push_back(fmt::format("chain block 0x{:08X} cannot be read", block));
        return false;
      }
      remaining -= take;
      if (remaining == 0) return true;
      if (*link == 0) {
        problems.push_back(fmt::format("chain of {} blocks holds {} of its {} bytes", blocks,
                                       length - remaining, length));
        return false;
      }
      block = *link;
    }
  }

  // The bytes of the chain just walked (sound, so every block is inside),
  // read in runs of consecutive blocks.
  bool gather(std::uint32_t length, std::vector<std::byte>& out) const {
    out.resize(length);
    if (chain_.empty()) return length == 0;
    // Usually every block is still in the run its link words came from.
    std::size_t filled = 0;
    for (const std::uint64_t block : chain_) {
      const std::size_t take = std::min<std::size_t>(payload_, length - filled);
      if (block < run_start_ || block - run_start_ + 4 + take > run_.size()) {
        return chains_.read_into(static_cast<std::uint32_t>(chain_.front()), out).has_value();
      }
      std::memcpy(out.data() + filled, run_.data() + (block - run_start_) + 4, take);
      filled += take;
    }
    return filled == length;
  }

  void node_problem(std::uint32_t offset, std::string what) {
    report_.leading.push_back({{VerifyPlace::Kind::DirectoryNode, offset}, std::move(what)});
  }

  // Reads one node into a frame; problems reported, none when it is unusable.
  std::optional<Frame> read_node(std::uint32_t offset, std::size_t depth) {
    if (!visited_.insert(offset).second) {
      node_problem(offset, "reached a second time; the tree loops");
      return std::nullopt;
    }
    if (depth >= kDirectoryMaxDepth) {
      node_problem(offset, fmt::format("nests deeper than {} levels", kDirectoryMaxDepth));
      return std::nullopt;
    }
    std::vector<std::string> problems;
    node_offsets_.push_back(offset);
    const auto who = static_cast<std::uint32_t>(kNodeBase + (node_offsets_.size() - 1));
    const bool sound = walk_chain(offset, kDirectoryNodeSize, who, problems);
    for (auto& p : problems) node_problem(offset, std::move(p));
    if (!sound) return std::nullopt;
    if (!gather(kDirectoryNodeSize, node_bytes_)) {
      node_problem(offset, "cannot be read");
      return std::nullopt;
    }
    Frame frame{};
    frame.offset = offset;
    frame.depth = depth;
    for (std::size_t j = 0; j < kDirectoryBranches; ++j) {
      frame.branches[j] = decode_u32(node_bytes_.data() + 4 * j);
    }
    frame.count = decode_u32(node_bytes_.data() + kDirectoryCountAt);
    if (frame.count > kDirectoryEntries) {
      node_problem(offset,
                   fmt::format("entry count {} exceeds {}", frame.count, kDirectoryEntries));
      frame.count = kDirectoryEntries;
    }
    frame.leaf = frame.branches[0] == 0;
    frame.entries.reserve(frame.count);
    for (std::uint32_t k = 0; k < frame.count; ++k) {
      frame.entries.push_back(DatFileEntry::decode(node_bytes_.data() + kDirectoryEntriesAt +
                                                   kDirectoryEntrySize * k));
    }
    return frame;
  }

  void take_entry(const Frame& frame, const DatFileEntry& entry) {
    if (last_id_ && entry.id <= *last_id_) {
      node_problem(frame.offset, fmt::format("id {:08X} does not follow {:08X} in ascending order",
                                             entry.id, *last_id_));
    }
    last_id_ = entry.id;
    report_.entries.push_back(entry);
  }

  const File& file_;
  const DatHeader& header_;
  std::uint64_t file_len_;
  DatVerifyReport& report_;
  std::uint32_t block_size_ = 0;
  std::uint32_t payload_ = 0;
  unsigned shift_ = 0;  // log2 of a block size that is a power of two, else 0
  std::uint64_t first_block_ = 0;  // the first block past the header's
  std::vector<std::uint32_t> owners_;  // by block number
  std::vector<std::uint32_t> links_;   // by block number, when have_links_
  bool have_links_ = false;
  std::uint64_t run_blocks_ = 0;  // the length of a run read for link words
  std::vector<std::uint32_t> node_offsets_;  // by node number
  std::unordered_set<std::uint32_t> visited_;
  std::optional<std::uint32_t> last_id_;
  std::vector<std::uint64_t> chain_;
  std::vector<std::byte> node_bytes_;
  std::vector<std::byte> run_;  // blocks read for their link words, from run_start_
  std::uint64_t run_start_ = 0;
  BlockChainReader chains_;
};

}  // namespace vandrel::dat::detail
