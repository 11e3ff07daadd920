/*
 * Starts write-back on a background thread: advance raises target_ under the mutex and wakes the
 * thread, which starts each run outside the lock from started_ to target_, keeping the first error
 * for finish.
 */
#include "vandrel/common/write_behind.hpp"

#include <exception>

namespace vandrel::common {

void WriteBehind::advance(std::uint64_t end) {
  // With a 16 MiB step, advance(10 MiB) does nothing and advance(20 MiB) asks for [0, 20 MiB).
  if (disabled_ || end < asked_ || end - asked_ < step_) return;
  asked_ = end;
  {
    std::lock_guard lock(mutex_);
    target_ = end;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
      disabled_ = true;
      return;
    }
  }
  wake_.notify_one();
}

int WriteBehind::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  return error_;
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || target_ > started_; });
    if (closing_) return;
    const std::uint64_t begin = started_;
    const std::uint64_t end = target_;
    lock.unlock();
    const int error = start_(begin, end);
    lock.lock();
    started_ = end;
    if (error != 0 && error_ == 0) error_ = error;
  }
}

}  // namespace vandrel::common
