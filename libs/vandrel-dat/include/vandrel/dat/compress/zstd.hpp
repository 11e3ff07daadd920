#pragma once
// zstd frames as VRA archives store them: one frame per entry, expanded into
// exactly the entry's recorded size.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vandrel/dat/io/error.hpp"

struct ZSTD_CCtx_s;

namespace vandrel::dat {

// One-shot expansion of a single zstd frame into exactly `size` bytes. A frame
// that is damaged, truncated or expands past `size` fails with
// DecompressionFailed for the file id; one that expands to fewer bytes fails
// with the size mismatch.
DatResult<std::vector<std::byte>> decompress_zstd(std::span<const std::byte> frame,
                                                  std::uint32_t size, std::uint32_t file_id);

// Compresses one input at a time into one frame, reusing its context and
// output buffer from call to call.
class ZstdCompressor {
 public:
  explicit ZstdCompressor(int level);

  // The frame, valid until the next call, or zstd's name for the failure.
  std::expected<std::span<const std::byte>, std::string> compress(
      std::span<const std::byte> content);

 private:
  int level_;
  std::unique_ptr<ZSTD_CCtx_s, std::size_t (*)(ZSTD_CCtx_s*)> cctx_;
  std::vector<std::byte> buffer_;
};

}  // namespace vandrel::dat
