#include "vandrel/common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace vandrel::common {
namespace {

// The shortest round-trip digits of a finite value, without sign, and the
// decimal exponent of the first digit: value = d.ddd × 10^exponent.
struct Digits {
  bool negative = false;
  char digits[24];
  int count = 0;
  int exponent = 0;

  std::string_view view() const { return {digits, static_cast<std::size_t>(count)}; }
};

template <class F>
Digits shortest_digits(F value) {
  // "-d.ddde-dd" at most; the digits are at most 17 long.
  char buffer[48];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  const char* p = buffer;
  Digits out;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  // The exponent always follows, with its sign.
  ++p;
  const bool negative_exponent = *p == '-';
  ++p;
  int exponent = 0;
  for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
  out.exponent = negative_exponent ? -exponent : exponent;
  return out;
}

// Writes the digits positionally; whole values get ".0" when asked.
void append_positional(std::string& out, const Digits& d, bool whole_suffix) {
  if (d.negative) out += '-';
  const std::string_view digits = d.view();
  const int n = d.count;
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
  } else if (d.exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
    if (whole_suffix) out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(d.exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<std::size_t>(d.exponent) + 1);
  }
}

void append_exponential(std::string& out, const Digits& d, bool plus_sign) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out += d.view().substr(1);
  }
  out += 'e';
  if (d.exponent >= 0 && plus_sign) out += '+';
  out += std::to_string(d.exponent);
}

const char* non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

void append_plain_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += non_finite(value);
    return;
  }
  // Below 2^23 the shortest fixed-notation text is the shortest digits
  // written positionally; larger values keep the digits-then-zeros form.
  if (std::fabs(value) < 8388608.0f) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, end);
    return;
  }
  append_positional(out, shortest_digits(value), false);
}

std::string plain_f32(float value) {
  std::string out;
  append_plain_f32(out, value);
  return out;
}

std::string diagnostic_f32(float value) {
  if (!std::isfinite(value)) return non_finite(value);
  std::string out;
  Digits d = shortest_digits(value);
  if (value != 0.0f && (d.exponent < -4 || d.exponent >= 16)) {
    append_exponential(out, d, false);
  } else {
    append_positional(out, d, true);
  }
  return out;
}

std::string json_f64(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  Digits d = shortest_digits(value);
  if (d.exponent >= -5 && d.exponent <= 15) {
    append_positional(out, d, true);
  } else {
    append_exponential(out, d, true);
  }
  return out;
}

}  // namespace vandrel::common
