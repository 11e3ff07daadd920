#pragma once
// PngEncoder: an 8-bit RGBA PNG built in memory with libpng, row by row from
// the top, so the caller never holds the whole image.
//
//   PngEncoder png(width, height);
//   for each row: png.write_row(rgba);   // width * 4 bytes
//   auto bytes = png.finish();           // the file's bytes, or why not
//
// After a failure the remaining calls do nothing and finish() returns the
// first error: libpng's text, or RenderError::out_of_memory(). No call throws.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "vandrel/render/error.hpp"

namespace vandrel::render {

class PngEncoder {
 public:
  PngEncoder(std::uint32_t width, std::uint32_t height) noexcept;
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // One row of width * 4 bytes (red, green, blue, alpha).
  void write_row(std::span<const std::uint8_t> rgba) noexcept;
  // The file's bytes, after the last row; called once.
  std::expected<std::vector<std::byte>, RenderError> finish() noexcept;

  // libpng's callbacks.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vandrel::render
