#include "vandrel/dat/compress/zstd.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

// One context per thread, reused: creating one costs more than expanding
// a small entry.
ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(),
                                                                          ZSTD_freeDCtx);
  return dctx.get();
}

DatError not_one_frame(std::uint32_t file_id) {
  return DatError::corruption(
      fmt::format("Entry 0x{:08X} is not stored as exactly one zstd frame", file_id));
}

DatError size_mismatch(std::uint32_t file_id, std::uint32_t size, std::uint64_t produced) {
  return DatError::corruption(fmt::format(
      "Decompressed size mismatch for 0x{:08X}: expected {}, got {}", file_id, size, produced));
}

// Whether the bytes begin with the magic number of a skippable frame, which
// zstd would pass over in silence. Bytes that begin no frame at all are left
// to fail as a damaged frame.
bool starts_skippable_frame(std::span<const std::byte> bytes) {
  if (bytes.size() < 4) return false;
  std::uint32_t magic = 0;
  for (int i = 3; i >= 0; --i) magic = magic << 8 | static_cast<std::uint8_t>(bytes[i]);
  return (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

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

  ZSTD_DCtx* dctx = thread_dctx();
  if (!dctx) return failed();
  if (ZSTD_isError(ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only))) return failed();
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
        pending = ZSTD_decompressStream(dctx, &none, &in);
        if (ZSTD_isError(pending) || in.pos == before) return failed();
        continue;
      }
      out.resize(std::min<std::uint64_t>(std::uint64_t{out.size()} * 2, size));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    const auto before_in = in.pos;
    pending = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(pending)) return failed();
    const bool progress = o.pos != produced || in.pos != before_in;
    produced = o.pos;
    // Input used up inside a frame: the frame is truncated.
    if (!progress && in.pos == in.size && produced < out.size()) return failed();
  }
  if (produced != size) return std::unexpected(size_mismatch(file_id, size, produced));
  out.resize(produced);
  return out;
}

}  // namespace

DatResult<void> check_single_zstd_frame(std::span<const std::byte> stored,
                                        std::uint32_t file_id) {
  if (starts_skippable_frame(stored)) return std::unexpected(not_one_frame(file_id));
  const std::size_t frame = ZSTD_findFrameCompressedSize(stored.data(), stored.size());
  // A damaged frame is left for the expansion to report.
  if (!ZSTD_isError(frame) && frame != stored.size()) return std::unexpected(not_one_frame(file_id));
  return {};
}

DatResult<void> expand_zstd_frame(std::uint64_t stored_size, const StoredSource& source,
                                  std::uint32_t size, std::uint32_t file_id,
                                  const PieceSink& sink) {
  return out_of_memory_as_error([&]() -> DatResult<void> {
    const auto failed = [&] { return std::unexpected(DatError::decompression_failed(file_id)); };
    // Nothing stored expands to nothing, as in the one-shot expansion.
    if (stored_size == 0) {
      if (size != 0) return std::unexpected(size_mismatch(file_id, size, 0));
      return {};
    }
    ZSTD_DCtx* dctx = thread_dctx();
    if (!dctx) return failed();
    if (ZSTD_isError(ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax,
                                            std::countr_zero(kMaxExpansionWindow)))) {
      return failed();
    }
    // Leaves the context as the one-shot expansion expects it.
    struct Restore {
      ZSTD_DCtx* dctx;
      ~Restore() { ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters); }
    } restore{dctx};

    thread_local std::vector<std::byte> input, output;
    input.resize(kExpansionPiece);
    output.resize(kExpansionPiece);
    std::uint64_t read = 0;      // stored bytes taken from the source
    std::uint64_t produced = 0;  // content bytes handed to the sink
    bool ended = false;          // the frame is complete
    // One step of the decoder over `in`; returns whether it moved at all.
    const auto step = [&](ZSTD_inBuffer& in) -> DatResult<bool> {
      const std::size_t before = in.pos;
      ZSTD_outBuffer out{output.data(), output.size(), 0};
      const std::size_t hint = ZSTD_decompressStream(dctx, &out, &in);
      if (ZSTD_isError(hint) || out.pos > size - produced) return failed();
      produced += out.pos;
      if (out.pos != 0) VDR_TRY_VOID(sink(std::span<const std::byte>(output.data(), out.pos)));
      if (hint == 0) ended = true;
      return out.pos != 0 || in.pos != before || ended;
    };
    while (read < stored_size) {
      const auto piece = std::span(input).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), stored_size - read)));
      VDR_TRY_VOID(source(read, piece));
      if (read == 0 && starts_skippable_frame(piece)) return std::unexpected(not_one_frame(file_id));
      read += piece.size();
      ZSTD_inBuffer in{piece.data(), piece.size(), 0};
      while (in.pos < in.size) {
        if (ended) return std::unexpected(not_one_frame(file_id));
        VDR_TRY_VOID(step(in));
      }
    }
    // The last input may leave output inside the decoder; a frame that stops
    // giving any is truncated.
    while (!ended) {
      ZSTD_inBuffer none{nullptr, 0, 0};
      VDR_TRY(const bool moved, step(none));
      if (!moved) return failed();
    }
    if (produced != size) return std::unexpected(size_mismatch(file_id, size, produced));
    return {};
  });
}

DatResult<std::vector<std::byte>> decompress_zstd(std::span<const std::byte> frame,
                                                  std::uint32_t size, std::uint32_t file_id) {
  return out_of_memory_as_error([&] { return expand_frame(frame, size, file_id); });
}

DatResult<void> decompress_zstd_into(std::span<const std::byte> frame, std::span<std::byte> out,
                                     std::uint32_t file_id) {
  const auto size = static_cast<std::uint32_t>(out.size());
  // Nothing stored expands to nothing, as in the growing expansion.
  if (frame.empty()) {
    if (size != 0) return std::unexpected(size_mismatch(file_id, size, 0));
    return {};
  }
  ZSTD_DCtx* dctx = thread_dctx();
  if (!dctx || ZSTD_isError(ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only))) {
    return std::unexpected(DatError::decompression_failed(file_id));
  }
  // A frame that would expand past `out` fails as one that is damaged.
  const std::size_t produced =
      ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(produced)) return std::unexpected(DatError::decompression_failed(file_id));
  if (produced != size) return std::unexpected(size_mismatch(file_id, size, produced));
  return {};
}

std::optional<std::uint64_t> zstd_content_size(std::span<const std::byte> frame) {
  if (frame.empty()) return std::nullopt;
  const auto declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    return std::nullopt;
  }
  return declared;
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
