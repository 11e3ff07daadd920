#include "vandrel/render/png_encoder.hpp"

#include <csetjmp>
#include <new>
#include <optional>

#include <png.h>

namespace vandrel::render {

// Every member is trivially destructible except `out` and `error`, which no
// longjmp crosses: libpng jumps back into the member function that called it.
struct PngEncoder::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::byte> out;
  std::optional<RenderError> error;
  std::uint32_t width = 0;
};

namespace {

// Fast settings: the map's large flat areas compress well at any level, and
// the lowest level keeps encoding a small share of the run.
constexpr int kCompressionLevel = 1;

// Keeps the first error.
void fail(PngEncoder::State& state, const char* message) noexcept {
  if (state.error) return;
  try {
    state.error = RenderError(message);
  } catch (const std::bad_alloc&) {
    state.error = RenderError::out_of_memory();
  }
}

// No exception may cross libpng's frames: the callbacks catch theirs and
// report through png_error, which returns to the last setjmp.
void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngEncoder::State*>(png_get_error_ptr(png));
  fail(*state, message ? message : "libpng error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngEncoder::State*>(png_get_io_ptr(png));
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  bool grown = true;
  try {
    state->out.insert(state->out.end(), bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // on_error keeps the text, RenderError::out_of_memory()'s.
  if (!grown) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

}  // namespace

PngEncoder::PngEncoder(std::uint32_t width, std::uint32_t height) noexcept
    : state_(new (std::nothrow) State) {
  if (!state_) return;
  State& s = *state_;
  s.width = width;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state_.get(), on_error, on_warning);
  if (!s.png) {
    fail(s, "could not start the PNG encoder");
    return;
  }
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    fail(s, "could not start the PNG encoder");
    return;
  }
  if (setjmp(png_jmpbuf(s.png))) return;
  png_set_write_fn(s.png, state_.get(), on_write, on_flush);
  png_set_compression_level(s.png, kCompressionLevel);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(s.png, s.info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(s.png, s.info);
}

PngEncoder::~PngEncoder() {
  if (state_) png_destroy_write_struct(&state_->png, &state_->info);
}

void PngEncoder::write_row(std::span<const std::uint8_t> rgba) noexcept {
  if (!state_ || state_->error) return;
  State& s = *state_;
  if (rgba.size() != std::size_t{s.width} * 4) {
    fail(s, "a PNG row of the wrong length");
    return;
  }
  if (setjmp(png_jmpbuf(s.png))) return;
  // libpng takes a non-const row pointer but does not write through it.
  png_write_row(s.png, const_cast<png_bytep>(rgba.data()));
}

std::expected<std::vector<std::byte>, RenderError> PngEncoder::finish() noexcept {
  if (!state_) return std::unexpected(RenderError::out_of_memory());
  State& s = *state_;
  if (s.error) return std::unexpected(std::move(*s.error));
  if (setjmp(png_jmpbuf(s.png))) return std::unexpected(std::move(*s.error));
  png_write_end(s.png, nullptr);
  return std::move(s.out);
}

}  // namespace vandrel::render
