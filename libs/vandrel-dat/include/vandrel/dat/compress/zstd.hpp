#pragma once
// zstd frames as VRA archives store them: one frame per entry, expanded into
// exactly the entry's recorded size.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vandrel/dat/compress/pieces.hpp"
#include "vandrel/dat/io/error.hpp"

struct ZSTD_CCtx_s;

namespace vandrel::dat {

// One-shot expansion of a single zstd frame into exactly `size` bytes. A frame
// that is damaged, truncated or expands past `size` fails with
// DecompressionFailed for the file id; one that expands to fewer bytes fails
// with the size mismatch.
DatResult<std::vector<std::byte>> decompress_zstd(std::span<const std::byte> frame,
                                                  std::uint32_t size, std::uint32_t file_id);

// The same expansion into `out`, which must be exactly `size` bytes long:
// nothing is allocated. The same errors.
DatResult<void> decompress_zstd_into(std::span<const std::byte> frame, std::span<std::byte> out,
                                     std::uint32_t file_id);

// The content size a frame's header records, when it records one.
std::optional<std::uint64_t> zstd_content_size(std::span<const std::byte> frame);

// The stored bytes of an archive entry come from where the caller keeps them:
// `into` filled with the bytes at `at` (counted from the start of the stored
// bytes), or the read's error.
using StoredSource = std::function<DatResult<void>(std::uint64_t at, std::span<std::byte> into)>;

// The stricter reading the whole-archive operations apply: the stored bytes
// are exactly one zstd frame (no skippable frame, nothing after it), or
// Corruption "Entry 0x{:08X} is not stored as exactly one zstd frame".
DatResult<void> check_single_zstd_frame(std::span<const std::byte> stored, std::uint32_t file_id);

// Expands the one frame of `stored_size` bytes read from `source` into
// exactly `size` bytes, handed to `sink` in pieces of at most
// kExpansionPiece bytes. Memory stays fixed whatever `size` says: the stored
// bytes are read in pieces too, and a frame that asks for a window larger
// than kMaxExpansionWindow fails. Errors as decompress_zstd, plus those of
// check_single_zstd_frame, the source's and the sink's.
inline constexpr std::size_t kMaxExpansionWindow = 32u << 20;
DatResult<void> expand_zstd_frame(std::uint64_t stored_size, const StoredSource& source,
                                  std::uint32_t size, std::uint32_t file_id,
                                  const PieceSink& sink);

// zstd's worst-case frame length for an input of `size` bytes.
std::size_t zstd_frame_bound(std::size_t size);

// Compresses one input at a time into one frame, reusing its context and
// output buffer from call to call.
class ZstdCompressor {
 public:
  explicit ZstdCompressor(int level);

  // The frame, valid until the next call, or zstd's name for the failure.
  std::expected<std::span<const std::byte>, std::string> compress(
      std::span<const std::byte> content);
  // The same frame written into `out` (at least zstd_frame_bound bytes): its
  // length, or zstd's name for the failure.
  std::expected<std::size_t, std::string> compress_into(std::span<const std::byte> content,
                                                        std::span<std::byte> out);

 private:
  int level_;
  std::unique_ptr<ZSTD_CCtx_s, std::size_t (*)(ZSTD_CCtx_s*)> cctx_;
  std::vector<std::byte> buffer_;
};

}  // namespace vandrel::dat
