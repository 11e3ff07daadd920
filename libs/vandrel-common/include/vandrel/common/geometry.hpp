#pragma once
// Small geometry values shared by the record decoders. They hold exactly what
// was stored: nothing is normalised, and a quaternion need not be of unit length.

#include <string>

namespace vandrel::common {

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

// Stored scalar part first.
struct Quaternion {
  float w = 0;
  float x = 0;
  float y = 0;
  float z = 0;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// A placement: a position and a rotation.
struct Frame {
  Vector3 origin;
  Quaternion orientation;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// "Vector3 { x: 12.5, y: -3.0, z: 0.0 }", each value in the diagnostic float form.
std::string diagnostic_text(const Vector3& v);

}  // namespace vandrel::common
