#pragma once
// A small deterministic generator for the benchmark and demo worlds, so that
// every run writes the same archive, and the random object placements drawn
// from it.

#include <cstdint>

#include "vandrel/common/geometry.hpp"

namespace vandrel::testing {

class Rng {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 11);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  bool chance(double p) { return below(1'000'000) < p * 1'000'000; }
  // A coordinate inside a landblock (192 units across), with a fractional part.
  float coordinate() { return static_cast<float>(below(192 * 1024)) / 1024.0f + 0.0001f * below(10); }
  float unit() { return static_cast<float>(below(2'000'001)) / 1'000'000.0f - 1.0f; }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// An object somewhere in a landblock, turned about the vertical axis.
inline common::Frame random_frame(Rng& rng) {
  return {{rng.coordinate(), rng.coordinate(), static_cast<float>(rng.below(400)) * 0.5f},
          {rng.unit(), 0.0f, 0.0f, rng.unit()}};
}

}  // namespace vandrel::testing
