#pragma once
// Decoders of the geometry values inside larger records. Each reads from the
// reader's position and advances it by the value's size:
//
//   Vector3     12 bytes  x, y, z             (f32 each)
//   Quaternion  16 bytes  w, x, y, z          (f32 each, scalar part first)
//   Frame       28 bytes  origin (Vector3), orientation (Quaternion)
//
// A failure carries one context per level, innermost first.

#include <expected>

#include "vandrel/common/geometry.hpp"
#include "vandrel/dat/io/byte_reader.hpp"

namespace vandrel::dat {

[[nodiscard]] std::expected<common::Vector3, ReadError> read_vector3(ByteReader& reader);
[[nodiscard]] std::expected<common::Quaternion, ReadError> read_quaternion(ByteReader& reader);
[[nodiscard]] std::expected<common::Frame, ReadError> read_frame(ByteReader& reader);

}  // namespace vandrel::dat
