#pragma once
// The object line of `landblock --objects-jsonl` and of
// `landblock-objects-batch`, written piece by piece (the batch writes
// millions of them):
//
//   {"id":"0x{:08X}","x":…,"y":…,"z":…,"qw":…,"qx":…,"qy":…,"qz":…,"scale":1.0}
//   {"lb":"0x{:04X}","id":…}            (the batch: the landblock first)
//
// The floats in the plain shortest form of the 32-bit value (NaN, inf and
// -inf as such: this is the commands' fixed form). For finite values the
// line is what describe_static_object gives through a JsonRecordSink.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vandrel/common/float_text.hpp"
#include "vandrel/common/geometry.hpp"

namespace vandrel::dat {

// Room for the longest object line, "lb" member included.
inline constexpr std::size_t kMaxObjectLine = 128 + 7 * common::kPlainF32Max;

// One whole line with its line feed, written at out (room for
// kMaxObjectLine); returns its end.
char* write_object_line(char* out, std::uint32_t id, const common::Frame& frame,
                        std::optional<std::uint16_t> landblock = std::nullopt);

}  // namespace vandrel::dat
