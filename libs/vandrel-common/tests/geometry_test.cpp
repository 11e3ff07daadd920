/*
 * Checks the one-line text diagnostic_text gives a Vector3. Whole values keep one decimal and
 * negative zero keeps its sign. Very small or large values switch to exponent form, and NaN and
 * the infinities print as words.
 */
#include "vandrel/common/geometry.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vandrel::common {
namespace {

TEST(Vector3, DiagnosticText) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    Vector3 v;
    const char* text;
  } cases[] = {
      {{12.5f, -3.0f, 0.0f}, "Vector3 { x: 12.5, y: -3.0, z: 0.0 }"},
      {{1.0f, -0.0f, 0.00001f}, "Vector3 { x: 1.0, y: -0.0, z: 1e-5 }"},
      {{10.0f, 20.25f, 0.0f}, "Vector3 { x: 10.0, y: 20.25, z: 0.0 }"},
      {{std::nanf(""), inf, -inf}, "Vector3 { x: NaN, y: inf, z: -inf }"},
      {{2.5e16f, 0.1f, std::numeric_limits<float>::denorm_min()},
       "Vector3 { x: 2.5e16, y: 0.1, z: 1e-45 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostic_text(c.v), c.text);
}

}  // namespace
}  // namespace vandrel::common
