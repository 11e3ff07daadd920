/*
 * Formats one static object as a single JSON line straight into a caller's char buffer: an
 * optional landblock, the id, position, orientation and a fixed scale of 1.0, ending in a newline.
 * The caller must supply enough room, since each helper writes without a limit and returns the
 * pointer just past what it wrote.
 */
#include "vandrel/dat/records/object_line.hpp"

#include <cstring>

namespace vandrel::dat {
namespace {

// A literal's characters, copied with a length known when compiling.
template <std::size_t N>
char* write_text(char* out, const char (&text)[N]) {
  // N - 1 leaves out the literal's terminating NUL.
  std::memcpy(out, text, N - 1);
  return out + (N - 1);
}

char* write_hex(char* out, std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Digits are filled right to left in upper case with zero padding, so id 0x1A2B at width 8 gives
  // 00001A2B.
  for (int k = width - 1; k >= 0; --k) {
    out[k] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out + width;
}

}  // namespace

char* write_object_line(char* out, std::uint32_t id, const common::Frame& frame,
                        std::optional<std::uint16_t> landblock) {
  using common::write_plain_f32;
  const auto& o = frame.origin;
  const auto& q = frame.orientation;
  *out++ = '{';
  if (landblock) {
    out = write_text(out, "\"lb\":\"0x");
    out = write_hex(out, *landblock, 4);
    out = write_text(out, "\",");
  }
  out = write_text(out, "\"id\":\"0x");
  out = write_hex(out, id, 8);
  out = write_text(out, "\",\"x\":");
  out = write_plain_f32(out, o.x);
  out = write_text(out, ",\"y\":");
  out = write_plain_f32(out, o.y);
  out = write_text(out, ",\"z\":");
  out = write_plain_f32(out, o.z);
  out = write_text(out, ",\"qw\":");
  out = write_plain_f32(out, q.w);
  out = write_text(out, ",\"qx\":");
  out = write_plain_f32(out, q.x);
  out = write_text(out, ",\"qy\":");
  out = write_plain_f32(out, q.y);
  out = write_text(out, ",\"qz\":");
  out = write_plain_f32(out, q.z);
  return write_text(out, ",\"scale\":1.0}\n");
}

}  // namespace vandrel::dat
