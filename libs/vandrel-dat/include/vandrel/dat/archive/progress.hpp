#pragma once
// What a whole-archive operation tells its caller as it goes. Operations
// call these on the thread that called them, in the order of the archive's
// index, so the caller may print from them without locking; none is
// required.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>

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

// Told the progress at each step of an operation, and again while the
// calling thread waits for its workers (at least every kProgressInterval
// while they run, however large the entry they are on). The callable may
// answer whether to go on: false stops the operation at that step (workers
// finish the item they are on and nothing further is written or committed),
// and it fails with DatErrorKind::Stopped. A callable returning nothing goes
// on. This is how a caller stops an operation: the library itself never
// looks at signals.
class ProgressCallback {
 public:
  ProgressCallback() = default;
  ProgressCallback(std::nullptr_t) {}
  template <class F>
    requires(std::is_invocable_v<F&, const Progress&> &&
             !std::is_same_v<std::decay_t<F>, ProgressCallback>)
  ProgressCallback(F f) {
    // An empty std::function, or a null pointer, is no callback.
    if constexpr (std::is_constructible_v<bool, const F&>) {
      if (!static_cast<bool>(f)) return;
    }
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const Progress&>, bool>) {
      fn_ = std::move(f);
    } else {
      fn_ = [f = std::move(f)](const Progress& progress) mutable {
        f(progress);
        return true;
      };
    }
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }
  // Whether to go on: always without a callable.
  bool operator()(const Progress& progress) const { return !fn_ || fn_(progress); }

 private:
  std::function<bool(const Progress&)> fn_;
};

// How long a waiting operation goes at most between two calls of its
// progress callback.
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// An entry the operation could not handle and went on without: its key
// ("{label}:{ID:08X}", or "{ID:08X}" without a label) and why.
using SkipCallback = std::function<void(std::string_view key, const DatError& why)>;

}  // namespace vandrel::dat
