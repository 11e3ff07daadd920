#pragma once
// What a whole-archive operation tells its caller as it goes. Operations
// call these on the thread that called them, in the order of the archive's
// index, so the caller may print from them without locking; none is
// required.

#include <cstdint>
#include <functional>
#include <string_view>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

// How far an operation has come, in the unit it counts (entries, landblocks)
// and in content bytes.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};
using ProgressCallback = std::function<void(const Progress&)>;

// An entry the operation could not handle and went on without: its key
// ("{label}:{ID:08X}", or "{ID:08X}" without a label) and why.
using SkipCallback = std::function<void(std::string_view key, const DatError& why)>;

}  // namespace vandrel::dat
