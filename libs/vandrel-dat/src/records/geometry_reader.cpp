/*
 * Reads the shared geometry types as 32-bit floats in stored order. A Vector3 is x, y, z (12
 * bytes), a Quaternion is w first and then x, y, z (16 bytes), and a Frame is origin then
 * orientation (28 bytes). Each failing field is tagged with its name.
 */
#include "vandrel/dat/records/geometry_reader.hpp"

#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

std::expected<common::Vector3, ReadError> read_vector3(ByteReader& reader) {
  common::Vector3 v;
  VDR_TRY(v.x, reader.read_f32("x", "Vector3"));
  VDR_TRY(v.y, reader.read_f32("y", "Vector3"));
  VDR_TRY(v.z, reader.read_f32("z", "Vector3"));
  return v;
}

std::expected<common::Quaternion, ReadError> read_quaternion(ByteReader& reader) {
  common::Quaternion q;
  VDR_TRY(q.w, reader.read_f32("w", "Quaternion"));
  VDR_TRY(q.x, reader.read_f32("x", "Quaternion"));
  VDR_TRY(q.y, reader.read_f32("y", "Quaternion"));
  VDR_TRY(q.z, reader.read_f32("z", "Quaternion"));
  return q;
}

std::expected<common::Frame, ReadError> read_frame(ByteReader& reader) {
  common::Frame frame;
  VDR_TRY(frame.origin, in_field(read_vector3(reader), "origin", "Frame"));
  VDR_TRY(frame.orientation, in_field(read_quaternion(reader), "orientation", "Frame"));
  return frame;
}

}  // namespace vandrel::dat
