#include "vandrel/dat/dat/block_chain.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

// The longest read ahead: bounds the reader's buffer for large contents.
constexpr std::uint64_t kMaxRun = 1 << 20;

// ChainReadAhead's first window of a pass.
constexpr std::uint64_t kFirstWindow = 64 << 10;
// How far past the end of the last chain the next may start and still count
// as the pass going on: room for the directory nodes a writer puts between
// contents.
constexpr std::uint64_t kSequentialGap = 64 << 10;

// The bytes a chain of `length` bytes occupies from its first block when its
// blocks follow each other (the last one holding the rest).
std::uint64_t contiguous_extent(std::uint64_t block_size, std::uint64_t length) {
  const std::uint64_t payload = block_size - 4;
  const std::uint64_t blocks = (length + payload - 1) / payload;
  return (blocks - 1) * block_size + 4 + (length - (blocks - 1) * payload);
}

}  // namespace

DatResult<std::vector<std::byte>> BlockChainReader::read(std::uint32_t offset,
                                                         std::uint32_t length) const {
  std::vector<std::byte> out;
  if (length == 0) return out;
  // A chain never holds more bytes than the file: a longer one could only be
  // served by running past the end or by revisiting blocks.
  if (length > file_len_) return std::unexpected(IoError::end_of_data());
  return out_of_memory_as_error([&]() -> DatResult<std::vector<std::byte>> {
    out.resize(length);
    VDR_TRY_VOID(read_into(offset, out));
    return std::move(out);
  });
}

namespace {

// Where a chain's walk puts its content, in order: copy() takes bytes read,
// tail() reads the last block's rest straight from the file (`length` bytes
// at file offset `at`).
struct IntoBuffer {
  const File& file;
  std::span<std::byte> out;
  std::uint64_t filled = 0;
  DatResult<void> copy(const std::byte* bytes, std::uint64_t n) {
    std::memcpy(out.data() + filled, bytes, n);
    filled += n;
    return {};
  }
  DatResult<void> tail(std::uint64_t at, std::uint64_t n) {
    VDR_TRY_VOID(file.read_exact_at(out.subspan(filled, n), at));
    filled += n;
    return {};
  }
};

// Gathers the content into pieces of kExpansionPiece bytes (a sink is
// called once a piece, not once a block), read through the reader's buffer.
struct ToSink {
  const File& file;
  const PieceSink& sink;
  std::vector<std::byte> piece;
  DatResult<void> copy(const std::byte* bytes, std::uint64_t n) {
    while (n > 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kExpansionPiece - piece.size()));
      piece.insert(piece.end(), bytes, bytes + take);
      bytes += take;
      n -= take;
      if (piece.size() == kExpansionPiece) VDR_TRY_VOID(flush());
    }
    return {};
  }
  DatResult<void> tail(std::uint64_t at, std::uint64_t n) {
    while (n > 0) {
      const std::size_t used = piece.size();
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kExpansionPiece - used));
      piece.resize(used + take);
      VDR_TRY_VOID(file.read_exact_at(std::span(piece).subspan(used), at));
      at += take;
      n -= take;
      if (piece.size() == kExpansionPiece) VDR_TRY_VOID(flush());
    }
    return {};
  }
  DatResult<void> flush() {
    if (piece.empty()) return {};
    VDR_TRY_VOID(sink(piece));
    piece.clear();
    return {};
  }
};

// Follows the chain of `length` bytes from `offset`, handing its content to
// `into` in order.
template <class Into>
DatResult<void> walk_chain(const File& file, std::uint32_t block_size, std::uint64_t file_len,
                           std::vector<std::byte>& run_, std::uint32_t offset,
                           std::uint64_t length, Into& into) {
  if (length == 0) return {};
  const std::uint64_t bs = block_size;
  const std::uint64_t payload = bs > 4 ? bs - 4 : 0;
  std::byte link_word[4];
  if (payload == 0) {
    // Only a chain that ends in its first block can hold anything.
    VDR_TRY_VOID(file.read_exact_at(link_word, offset));
    if (decode_u32(link_word) != 0) {
      return std::unexpected(DatError::corruption(fmt::format(
          "block size {} leaves no room for data in the chain at 0x{:08X}", block_size, offset)));
    }
    return into.tail(std::uint64_t{offset} + 4, length);
  }

  std::uint64_t filled = 0;
  std::uint64_t block = offset;
  // Blocks to read ahead after a jump: one at first, doubling while the chain
  // runs on, so that a chain jumping at every block costs what it always did.
  constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
  std::uint64_t window = kUnbounded;
  while (true) {
    // The bytes the rest of the chain occupies if its blocks follow each other.
    const std::uint64_t remaining = length - filled;
    std::uint64_t run = contiguous_extent(bs, remaining);
    if (window != kUnbounded) run = std::min(run, window * bs);
    run = std::min(run, std::max<std::uint64_t>(kMaxRun / bs, 1) * bs);
    run = std::min(run, file_len > block ? file_len - block : 0);
    // The first block is read whatever the file's length says: past the end
    // it fails as a block-by-block read would.
    run = std::max(run, 4 + std::min(payload, remaining));
    run_.resize(run);
    VDR_TRY_VOID(file.read_exact_at(run_, block));

    std::uint64_t at = 0;  // the current block's place in run_
    while (true) {
      const std::uint64_t want = std::min(payload, length - filled);
      const std::uint32_t link = decode_u32(run_.data() + at);
      VDR_TRY_VOID(into.copy(run_.data() + at + 4, want));
      filled += want;
      if (link == 0) {
        // The last block: everything that remains follows contiguously.
        const std::uint64_t next = at + 4 + want;
        const std::uint64_t held = std::min(run - next, length - filled);
        VDR_TRY_VOID(into.copy(run_.data() + next, held));
        filled += held;
        if (filled < length) return into.tail(block + next + held, length - filled);
        return {};
      }
      if (filled == length) return {};
      const std::uint64_t following = at + bs;
      if (link != block + following) {
        window = 1;
      } else if (following + 4 + std::min(payload, length - filled) > run) {
        if (window != kUnbounded) window = std::min(window * 2, kMaxRun);
      } else {
        at = following;
        continue;
      }
      block = link;
      break;
    }
  }
}

}  // namespace

DatResult<void> BlockChainReader::read_into(std::uint32_t offset, std::span<std::byte> out) const {
  IntoBuffer into{file_, out};
  return walk_chain(file_, block_size_, file_len_, run_, offset, out.size(), into);
}

DatResult<void> BlockChainReader::read_pieces(std::uint32_t offset, std::uint32_t length,
                                              const PieceSink& sink) const {
  // A chain never holds more bytes than the file.
  if (length > file_len_) return std::unexpected(IoError::end_of_data());
  ToSink into{file_, sink, {}};
  into.piece.reserve(std::min<std::size_t>(length, kExpansionPiece));
  VDR_TRY_VOID(walk_chain(file_, block_size_, file_len_, run_, offset, length, into));
  return into.flush();
}

bool follow_chain_in(std::span<const std::byte> window, std::uint64_t window_start,
                     std::uint32_t block_size, std::uint32_t offset, std::uint32_t length,
                     const std::function<void(std::span<const std::byte>)>& piece) {
  if (length == 0) return true;
  if (block_size <= 4) return false;
  const std::uint64_t payload = block_size - 4;
  const std::uint64_t window_end = window_start + window.size();
  std::uint64_t block = offset;
  std::uint64_t left = length;
  // Each block is visited once at most: a chain longer than that loops.
  for (std::uint64_t blocks = 0; blocks <= window.size() / block_size + 1; ++blocks) {
    if (block < window_start || block + 4 > window_end) return false;
    const std::byte* at = window.data() + (block - window_start);
    const std::uint32_t link = decode_u32(at);
    // The last block holds the rest, however far it reaches.
    const std::uint64_t take = link == 0 ? left : std::min(payload, left);
    if (block + 4 + take > window_end) return false;
    piece(std::span<const std::byte>(at + 4, take));
    left -= take;
    if (left == 0) return true;
    block = link;
  }
  return false;
}

bool ChainWindow::follow(std::uint32_t offset, std::uint32_t length,
                         const std::function<void()>& begin,
                         const std::function<void(std::span<const std::byte>)>& piece) {
  begin();
  if (follow_chain_in(window_, start_, block_size_, offset, length, piece)) return true;
  if (offset >= file_len_) return false;
  // Grown once to its full size; a shorter window is a view of it.
  if (window_.capacity() < window_size_) window_.reserve(window_size_);
  window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(window_size_, file_len_ - offset)));
  start_ = offset;
  if (!file_.read_exact_at(window_, start_)) {
    window_.clear();
    return false;
  }
  begin();
  return follow_chain_in(window_, start_, block_size_, offset, length, piece);
}

DatResult<void> ChainReadAhead::read_into(const File& file, std::uint32_t block_size,
                                          std::uint64_t file_len, std::uint32_t offset,
                                          std::span<std::byte> out) {
  const BlockChainReader plain(file, block_size, file_len);
  if (out.empty() || block_size <= 4) return plain.read_into(offset, out);
  // Another thread has the window: this read goes its own way.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return plain.read_into(offset, out);

  const std::uint64_t extent = contiguous_extent(block_size, out.size());
  const bool follows = have_last_ && offset >= last_end_ && offset - last_end_ <= kSequentialGap;
  const bool in_window = !window_.empty() && offset >= window_start_ &&
                         offset - window_start_ < window_.size();
  have_last_ = true;
  last_end_ = offset + extent;
  if (extent > max_window_) return plain.read_into(offset, out);
  if (in_window && from_window(block_size, offset, out)) return {};
  if (!follows && !in_window) {
    window_size_ = 0;
    return plain.read_into(offset, out);
  }

  // The pass goes on: a new window from this chain on, twice the last one.
  window_size_ = static_cast<std::size_t>(
      std::min<std::uint64_t>(window_size_ == 0 ? kFirstWindow : 2 * std::uint64_t{window_size_},
                              max_window_));
  const std::uint64_t size = std::min<std::uint64_t>(std::max<std::uint64_t>(window_size_, extent),
                                                     file_len > offset ? file_len - offset : 0);
  // A chain that would run past the end is left to fail as it always did.
  if (size < extent) return plain.read_into(offset, out);
  window_.resize(static_cast<std::size_t>(size));
  window_start_ = offset;
  if (!file.read_exact_at(window_, offset)) {
    window_.clear();
    return plain.read_into(offset, out);
  }
  if (from_window(block_size, offset, out)) return {};
  return plain.read_into(offset, out);
}

bool ChainReadAhead::from_window(std::uint32_t block_size, std::uint32_t offset,
                                 std::span<std::byte> out) {
  std::size_t filled = 0;
  return follow_chain_in(window_, window_start_, block_size, offset,
                         static_cast<std::uint32_t>(out.size()),
                         [&](std::span<const std::byte> piece) {
                           std::memcpy(out.data() + filled, piece.data(), piece.size());
                           filled += piece.size();
                         });
}

}  // namespace vandrel::dat
