#include "vandrel/common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vandrel::common {
namespace {

// The shortest round-trip digits of a finite value, without sign, and the
// decimal exponent of the first digit: value = d.ddd × 10^exponent.
struct Digits {
  bool negative;
  std::string digits;
  int exponent;
};

template <class F>
Digits shortest_digits(F value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  Digits out{false, {}, 0};
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
  return out;
}

// Writes the digits positionally; whole values get ".0" when asked.
std::string positional(const Digits& d, bool whole_suffix) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent >= n - 1) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
    if (whole_suffix) out += ".0";
  } else {
    out += std::string_view(d.digits).substr(0, static_cast<std::size_t>(d.exponent) + 1);
    out += '.';
    out += std::string_view(d.digits).substr(static_cast<std::size_t>(d.exponent) + 1);
  }
  return out;
}

std::string exponential(const Digits& d, bool plus_sign) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += std::string_view(d.digits).substr(1);
  }
  out += 'e';
  if (d.exponent >= 0 && plus_sign) out += '+';
  out += std::to_string(d.exponent);
  return out;
}

std::string non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string plain_f32(float value) {
  if (!std::isfinite(value)) return non_finite(value);
  return positional(shortest_digits(value), false);
}

std::string diagnostic_f32(float value) {
  if (!std::isfinite(value)) return non_finite(value);
  Digits d = shortest_digits(value);
  if (value != 0.0f && (d.exponent < -4 || d.exponent >= 16)) return exponential(d, false);
  return positional(d, true);
}

std::string json_f64(double value) {
  if (!std::isfinite(value)) return "null";
  Digits d = shortest_digits(value);
  if (d.exponent >= -5 && d.exponent <= 15) return positional(d, true);
  return exponential(d, true);
}

}  // namespace vandrel::common
