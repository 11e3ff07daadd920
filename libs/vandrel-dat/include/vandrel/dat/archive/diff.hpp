#pragma once
// Two archives (DAT or VRA, in any mix) compared entry by entry.
//
// An entry's key is its namespace label (a DAT's dataset label) and its id
// ("{label}:{ID:08X}", "{ID:08X}" without a label). Contents are compared
// by size and a 64-bit XXH3 hash of what export writes. An entry in both
// differs when its content, its type code or its pruned bit differs (a DAT
// entry's type code is its dataset's rule; a DAT entry is never pruned).
// Differences come in key order (label bytes, then id), one call each, so a
// diff of millions of entries holds none of them.
//
// Entries whose stored forms are alike (same kind, flags and sizes) are
// first compared by a hash of their stored bytes, read in long runs; only
// the rest are expanded. An entry in one archive only is not read at all,
// so damage stored alike in both goes unseen: that is what verify is for.
//
//   auto counts = vandrel::dat::diff(a, b, {}, {.difference = [](const Difference& d) { ... }});

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

struct Difference {
  enum class Kind : std::uint8_t { Added, Removed, Changed };
  Kind kind = Kind::Changed;
  std::string key;
  // What changed, A's then B's (Changed only): content sizes when the
  // contents differ, type codes, pruned bits.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> type;
  std::optional<std::pair<bool, bool>> pruned;
};

struct DiffOptions {
  unsigned threads = 0;  // 0: the online CPUs
};

struct DiffCallbacks {
  // Two passes, each with its own totals: stored bytes, then contents.
  ProgressCallback progress;
  // An entry that could not be read: it is neither changed nor unchanged.
  SkipCallback skip;
  std::function<void(const Difference&)> difference;
};

struct DiffCounts {
  std::uint64_t added = 0, removed = 0, changed = 0, unchanged = 0, skipped = 0;
  bool differ() const { return added + removed + changed != 0; }
};

// Fails only when an archive's entries cannot be listed (A's error first).
[[nodiscard]] DatResult<DiffCounts> diff(const Archive& a, const Archive& b,
                                         const DiffOptions& options = {},
                                         const DiffCallbacks& callbacks = {});

}  // namespace vandrel::dat
