#include "vandrel/common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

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

char* write_plain_f32(char* out, float value) {
  if (!std::isfinite(value)) {
    const char* text = non_finite(value);
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
  }
  if (std::signbit(value)) *out++ = '-';
  if (value == 0.0f) {
    *out++ = '0';
    return out;
  }
  const float magnitude = std::fabs(value);
  // From 2^23 on, whole values keep the digits-then-zeros form.
  if (magnitude >= 8388608.0f) {
    std::string text;
    append_positional(text, shortest_digits(magnitude), false);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  // Below 2^23 the shortest fixed-notation text is the shortest digits
  // (value = significand x 10^exponent, at most 9 digits) written
  // positionally. The copies below move a fixed 16 bytes whatever the
  // length: the caller's room (kPlainF32Max) holds what they write past the
  // end, and `digits` holds what they read past the digits.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // fmt's shortest-digits search (Dragonbox), the one its own float
  // formatting uses.
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  // Ten digits, leading zeros included, in a fixed number of steps.
  char digits[32]{};
  char* const digits_end = digits + 16;
  std::uint32_t s = decimal.significand;
  for (char* pair = digits_end - 2; pair >= digits_end - 10; pair -= 2) {
    std::memcpy(pair, kPairs + 2 * (s % 100), 2);
    s /= 100;
  }
  const int count = fmt::detail::count_digits(decimal.significand);
  const char* const first = digits_end - count;
  const int exponent = decimal.exponent;
  if (exponent >= 0) {  // a whole number: at most 6 zeros follow below 2^23
    std::memcpy(out, first, 16);
    out += count;
    std::memset(out, '0', 8);
    return out + exponent;
  }
  const int whole = count + exponent;  // digits before the point
  if (whole > 0) {
    std::memcpy(out, first, 16);
    out += whole;
    *out++ = '.';
    std::memcpy(out, first + whole, 16);
    return out - exponent;
  }
  *out++ = '0';
  *out++ = '.';
  const auto zeros = static_cast<std::size_t>(-whole);
  std::memset(out, '0', zeros <= 16 ? 16 : zeros);
  out += zeros;
  std::memcpy(out, first, 16);
  return out + count;
}

void append_plain_f32(std::string& out, float value) {
  char buffer[kPlainF32Max];
  out.append(buffer, write_plain_f32(buffer, value));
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
