#pragma once
// A small deterministic generator for the benchmark and demo worlds, so that
// every run writes the same archive, and the random object placements drawn
// from it.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "vandrel/common/geometry.hpp"
#include "vandrel/dat/records/landblock_info.hpp"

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

// `n` object counts, uneven around their mean, then nudged one at a time
// until they add up to exactly `total`.
inline std::vector<long> uneven_counts(Rng& rng, std::size_t n, long total) {
  std::vector<long> counts(n);
  const long mean = total / static_cast<long>(n);
  long sum = 0;
  for (auto& c : counts) {
    c = static_cast<long>(rng.below(static_cast<std::uint32_t>(2 * mean + 1)));
    sum += c;
  }
  for (std::size_t i = 0; sum != total; i = (i + 7919) % counts.size()) {
    if (sum < total) {
      ++counts[i];
      ++sum;
    } else if (counts[i] > 0) {
      --counts[i];
      --sum;
    }
  }
  return counts;
}

// An object somewhere in a landblock, turned about the vertical axis.
inline common::Frame random_frame(Rng& rng) {
  return {{rng.coordinate(), rng.coordinate(), static_cast<float>(rng.below(400)) * 0.5f},
          {rng.unit(), 0.0f, 0.0f, rng.unit()}};
}

// A LandblockInfo record of `count` static objects: every eighth landblock
// (by `index`) turns up to three of them into buildings with three portals.
inline dat::LandblockInfo random_landblock_info(Rng& rng, std::uint32_t id, long count, long index) {
  dat::LandblockInfo info;
  info.id = id;
  const long buildings = index % 8 == 0 ? std::min<long>(count, 1 + index % 3) : 0;
  for (long k = 0; k < count - buildings; ++k) {
    info.objects.push_back({0x01000000u + rng.below(0x10000), random_frame(rng)});
  }
  for (long k = 0; k < buildings; ++k) {
    dat::BuildInfo building{0x01000000u + rng.below(0x10000), random_frame(rng), 4, {}};
    for (int p = 0; p < 3; ++p) {
      building.portals.push_back({3, static_cast<std::uint16_t>(0x100 + p), 0,
                                  std::vector<std::uint16_t>(1 + p, 0x0100)});
    }
    info.buildings.push_back(std::move(building));
  }
  return info;
}

}  // namespace vandrel::testing
