#pragma once
// PngEncoder: an 8-bit RGBA PNG built in memory with libpng, row by row from
// the top, so the caller never holds the whole image.
//
//   PngEncoder png(width, height);
//   for each row: png.write_row(rgba);   // width * 4 bytes
//   auto bytes = png.finish();           // the file's bytes, or libpng's error text
//
// After a failure the remaining calls do nothing and finish() returns the
// first error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vandrel::tools {

class PngEncoder {
 public:
  PngEncoder(std::uint32_t width, std::uint32_t height);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  void write_row(std::span<const std::uint8_t> rgba);
  std::expected<std::vector<std::byte>, std::string> finish();

  // libpng's callbacks.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vandrel::tools
