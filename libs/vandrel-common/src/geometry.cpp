/*
 * Formats a Vector3 for diagnostics, each coordinate as diagnostic_f32 writes it, e.g. "Vector3 {
 * x: 1.0, y: 0.5, z: -3.0 }".
 */
#include "vandrel/common/geometry.hpp"

#include "vandrel/common/float_text.hpp"

namespace vandrel::common {

std::string diagnostic_text(const Vector3& v) {
  return "Vector3 { x: " + diagnostic_f32(v.x) + ", y: " + diagnostic_f32(v.y) +
         ", z: " + diagnostic_f32(v.z) + " }";
}

}  // namespace vandrel::common
