#include "vandrel/dat/compress/zstd.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

DatResult<std::vector<std::byte>> expand_frame(std::span<const std::byte> frame,
                                               std::uint32_t size, std::uint32_t file_id) {
  const auto failed = [&] { return std::unexpected(DatError::decompression_failed(file_id)); };
  // The output may never exceed `size`. It is grown as the frame really
  // produces bytes, so a frame header that promises gigabytes over a few
  // stored bytes reserves no more than those bytes can expand to.
  std::uint64_t capacity = size;
  if (!frame.empty()) {
    const auto declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) return failed();
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
      if (declared > size) return failed();
      capacity = declared;
    }
  }
  constexpr std::uint64_t kPlausibleRatio = 64;
  capacity = std::min<std::uint64_t>(capacity, frame.size() * kPlausibleRatio + (1u << 16));
  std::vector<std::byte> out(capacity);

  // One context per thread, reused: creating one costs more than expanding
  // a small entry.
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(),
                                                                          ZSTD_freeDCtx);
  if (!dctx) return failed();
  if (ZSTD_isError(ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only))) return failed();
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t produced = 0;
  std::size_t pending = 0;  // zstd's hint: non-zero while a frame is unfinished
  while (in.pos < in.size || pending != 0) {
    if (produced == out.size()) {
      if (out.size() == size) {
        // Full: the frame may still finish without output (a checksum), but
        // any further output would exceed the recorded size.
        ZSTD_outBuffer none{nullptr, 0, 0};
        const auto before = in.pos;
        pending = ZSTD_decompressStream(dctx.get(), &none, &in);
        if (ZSTD_isError(pending) || in.pos == before) return failed();
        continue;
      }
      out.resize(std::min<std::uint64_t>(std::uint64_t{out.size()} * 2, size));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    const auto before_in = in.pos;
    pending = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(pending)) return failed();
    const bool progress = o.pos != produced || in.pos != before_in;
    produced = o.pos;
    // Input used up inside a frame: the frame is truncated.
    if (!progress && in.pos == in.size && produced < out.size()) return failed();
  }
  if (produced != size) {
    return std::unexpected(DatError::corruption(fmt::format(
        "Decompressed size mismatch for 0x{:08X}: expected {}, got {}", file_id, size, produced)));
  }
  out.resize(produced);
  return out;
}

}  // namespace

DatResult<std::vector<std::byte>> decompress_zstd(std::span<const std::byte> frame,
                                                  std::uint32_t size, std::uint32_t file_id) {
  return out_of_memory_as_error([&] { return expand_frame(frame, size, file_id); });
}

ZstdCompressor::ZstdCompressor(int level) : level_(level), cctx_(nullptr, ZSTD_freeCCtx) {}

std::expected<std::span<const std::byte>, std::string> ZstdCompressor::compress(
    std::span<const std::byte> content) {
  // Grown only: resizing down and up again would zero the regrown tail.
  const std::size_t bound = ZSTD_compressBound(content.size());
  if (buffer_.size() < bound) buffer_.resize(bound);
  auto n = compress_into(content, buffer_);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::span<const std::byte>(buffer_.data(), *n);
}

std::expected<std::size_t, std::string> ZstdCompressor::compress_into(
    std::span<const std::byte> content, std::span<std::byte> out) {
  if (!cctx_) cctx_.reset(ZSTD_createCCtx());
  const std::size_t n =
      cctx_ ? ZSTD_compressCCtx(cctx_.get(), out.data(), out.size(), content.data(),
                                content.size(), level_)
            : static_cast<std::size_t>(-ZSTD_error_memory_allocation);
  if (ZSTD_isError(n)) return std::unexpected(std::string(ZSTD_getErrorName(n)));
  return n;
}

std::size_t zstd_frame_bound(std::size_t size) { return ZSTD_compressBound(size); }

}  // namespace vandrel::dat
