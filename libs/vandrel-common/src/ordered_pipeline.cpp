/*
 * Gives the thread count to use, defaulting to the online CPUs, and a process-wide budget of
 * thread starts that limit_thread_starts sets and thread_start_permitted spends.
 */
#include "vandrel/common/ordered_pipeline.hpp"

#include <unistd.h>

#include <atomic>

namespace vandrel::common {
namespace {

// The thread starts still permitted; negative: no limit.
std::atomic<long long> starts_left{-1};

}  // namespace

unsigned online_cpus() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A failed (-1) or zero count falls back to one CPU.
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned resolve_threads(unsigned threads) { return threads != 0 ? threads : online_cpus(); }

bool thread_start_permitted() {
  long long left = starts_left.load();
  while (left > 0) {
    // A failed exchange reloads left and retries; once it reaches 0 every later call is refused.
    if (starts_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return left < 0;
}

void limit_thread_starts(std::optional<unsigned> count) {
  starts_left.store(count ? static_cast<long long>(*count) : -1);
}

}  // namespace vandrel::common
