#pragma once
// Text forms of floating-point values, all built on the shortest decimal
// digits that read back to the same value.

#include <cstddef>
#include <string>

namespace vandrel::common {

// Plain form of a 32-bit float: never an exponent, no fraction on whole
// values: 1, 0.5, 0.0000001, -0, NaN, inf, -inf.
std::string plain_f32(float value);
// The plain form appended to out, for writers of many values.
void append_plain_f32(std::string& out, float value);
// The plain form written at out, which has room for kPlainF32Max characters;
// returns the end of what was written.
inline constexpr std::size_t kPlainF32Max = 64;
char* write_plain_f32(char* out, float value);

// Diagnostic form of a 32-bit float: whole values keep ".0" (1.0, -0.0);
// exponent form below 1e-4 and from 1e16 on (1e-5, 2.5e16); NaN, inf, -inf.
std::string diagnostic_f32(float value);

// JSON form of a 64-bit float: positional for decimal exponents -5 to 15 with
// ".0" on whole values (2.0, 0.00001), otherwise 1e+16, 2.5e+20, 1e-6;
// null for NaN and the infinities.
std::string json_f64(double value);

}  // namespace vandrel::common
