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
#include <span>
#include <vector>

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

 private:
  const File& file_;
  std::uint32_t block_size_;
  std::uint64_t file_len_;
  // Reused between reads; the reader serves one thread.
  mutable std::vector<std::byte> run_;
};

}  // namespace vandrel::dat
