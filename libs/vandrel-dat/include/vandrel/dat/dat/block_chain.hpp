#pragma once
// Block chains of a DAT file. The file is cut into blocks of `block_size`
// bytes; a stored item (a file's content, a directory node) runs along a chain
// of blocks, each of them
//
//   0  u32                   offset of the next block (0: the last block)
//   4  block_size - 4 bytes  content
//
// Quirk of the format: the last block holds the rest of the content
// contiguously, however far it reaches past the block's end.
//
// Chains are nearly always stored as consecutive blocks, so the reader fetches
// the blocks a chain would occupy if it ran on without a jump in one
// positioned read and follows a link with a new read only where it jumps.

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "vandrel/dat/compress/pieces.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/file.hpp"

namespace vandrel::dat {

class BlockChainReader {
 public:
  // `file_len` is the file's length, taken once when the archive was opened:
  // reads ahead stop there, so that a chain ending near the end of the file
  // reads as it would block by block.
  BlockChainReader(const File& file, std::uint32_t block_size, std::uint64_t file_len)
      : file_(file), block_size_(block_size), file_len_(file_len) {}

  // Gathers exactly `length` bytes along the chain starting at `offset`.
  // Errors: Io (end of data where the chain runs past the end of the file or
  // asks for more bytes than the file holds), Corruption (a block size that
  // leaves no room for content in a chain that goes on).
  [[nodiscard]] DatResult<std::vector<std::byte>> read(std::uint32_t offset,
                                                       std::uint32_t length) const;
  // The same into a caller's buffer of the chain's length.
  [[nodiscard]] DatResult<void> read_into(std::uint32_t offset, std::span<std::byte> out) const;
  // The same bytes and errors handed to `sink` in order, in pieces of
  // kExpansionPiece bytes (the last may be shorter) gathered through fixed
  // buffers: memory does not grow with the chain. Pieces handed over before
  // an error are to be dropped.
  [[nodiscard]] DatResult<void> read_pieces(std::uint32_t offset, std::uint32_t length,
                                            const PieceSink& sink) const;

 private:
  const File& file_;
  std::uint32_t block_size_;
  std::uint64_t file_len_;
  // Reused between reads; the reader serves one thread.
  mutable std::vector<std::byte> run_;
};

// Follows the chain of `length` bytes from `offset` inside bytes already read
// (`window`, the file's bytes from `window_start`), handing each stretch of
// its content to `piece` in order, without copying. Returns whether the whole
// chain lay inside the window; when it did not, the pieces handed over so
// far are to be dropped and the chain read from the file.
bool follow_chain_in(std::span<const std::byte> window, std::uint64_t window_start,
                     std::uint32_t block_size, std::uint32_t offset, std::uint32_t length,
                     const std::function<void(std::span<const std::byte>)>& piece);

// Chains followed inside windows of the file read in one go, for callers
// that take many chains in the order of their first blocks: follow() tries
// the window held, and when the chain leaves it reads a new window of at most
// `window_size` bytes from the chain's first block on. The window lives in
// the caller's `buffer`, reused from call to call.
class ChainWindow {
 public:
  ChainWindow(const File& file, std::uint64_t file_len, std::uint32_t block_size,
              std::size_t window_size, std::vector<std::byte>& buffer)
      : file_(file), file_len_(file_len), block_size_(block_size), window_size_(window_size),
        window_(buffer) {
    window_.clear();
  }

  // Whether the whole chain lay inside a window (else the caller reads it
  // otherwise). `begin` is called before each attempt, so that the caller
  // drops the pieces of one that failed; `piece` as for follow_chain_in.
  bool follow(std::uint32_t offset, std::uint32_t length, const std::function<void()>& begin,
              const std::function<void(std::span<const std::byte>)>& piece);

 private:
  const File& file_;
  std::uint64_t file_len_;
  std::uint32_t block_size_;
  std::size_t window_size_;
  std::vector<std::byte>& window_;
  std::uint64_t start_ = 0;
};

// Chains read one by one by a caller that often takes them in the order they
// lie in the file (every entry of an archive, say), each with its own call.
// A chain starting where the previous one ended, or a little after, is taken
// as a sign of such a pass: the reader reads a window of the file from it in
// one positioned read, growing from 64 KiB to `max_window` bytes as the pass
// goes on, and serves the following chains from the window while they lie
// wholly inside it. Any other chain (and any a window cannot serve) is read
// by BlockChainReader exactly as before, so random reads cost what they did,
// and the bytes and errors are always BlockChainReader's.
//
// Safe to call from several threads at once: one of them uses the window, the
// others meanwhile read as BlockChainReader does. The window is the only
// memory held. Every call is to name the same file, whose contents are not to
// change while the reader is in use.
class ChainReadAhead {
 public:
  explicit ChainReadAhead(std::size_t max_window = std::size_t{1} << 20)
      : max_window_(max_window) {}

  // As BlockChainReader(file, block_size, file_len).read_into(offset, out).
  [[nodiscard]] DatResult<void> read_into(const File& file, std::uint32_t block_size,
                                          std::uint64_t file_len, std::uint32_t offset,
                                          std::span<std::byte> out);

 private:
  // Serves the chain from the window when it lies wholly inside it.
  bool from_window(std::uint32_t block_size, std::uint32_t offset, std::span<std::byte> out);

  std::size_t max_window_;
  std::mutex mutex_;
  // The file's bytes from window_start_ (empty: no window yet).
  std::vector<std::byte> window_;
  std::uint64_t window_start_ = 0;
  // Where the last chain would have ended had its blocks followed each other.
  std::uint64_t last_end_ = 0;
  bool have_last_ = false;
  // The size of the last window read (0: none since the last random read).
  std::size_t window_size_ = 0;
};

}  // namespace vandrel::dat
