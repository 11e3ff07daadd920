#pragma once
// OrderedStream: tasks produced one after another on the calling thread run on
// a small pool of threads; their results are consumed on the calling thread in
// the order the tasks were submitted, so whatever the consumer writes is the
// same for any thread count. Unlike ordered_pipeline, the tasks need not be
// known in advance (a stream read from standard input).
//
//   OrderedStream<Chunk, Done> stream(threads, window, [&](Chunk& c) { return work(c); });
//   stream.submit(std::move(chunk), consume);   // consume(Done&&) -> bool
//   stream.drain(consume);
//
// Contract:
//   - work(task) runs on a worker thread (inline, within submit, when threads
//     <= 1, or when the system will start none of them); it must be safe to
//     run concurrently with itself. An exception it throws comes out of the
//     submit or drain call that would have consumed its result, in order,
//     and stops the stream.
//   - At most `window` tasks are in flight: submit first consumes the oldest
//     results until there is room. drain consumes every result in flight.
//   - consume(result&&) returning false stops the stream: no further consume
//     call, tasks not yet started never start, and submit and drain return
//     false from then on. The destructor lets running work finish, discards
//     it, and joins the pool.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vandrel/common/ordered_pipeline.hpp"

namespace vandrel::common {

template <class Task, class Result>
class OrderedStream {
 public:
  OrderedStream(unsigned threads, std::size_t window, std::function<Result(Task&)> work)
      : work_(std::move(work)), window_(std::max<std::size_t>(window, 1)) {
    if (threads <= 1) return;
    pool_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      auto thread = try_start_thread([this] { serve(); });
      if (!thread) break;
      pool_.push_back(std::move(*thread));
    }
  }
  OrderedStream(const OrderedStream&) = delete;
  OrderedStream& operator=(const OrderedStream&) = delete;
  ~OrderedStream() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_cv_.notify_all();
    for (auto& thread : pool_) thread.join();
  }

  template <class Consume>
  bool submit(Task task, Consume&& consume) {
    if (stopped_) return false;
    if (pool_.empty()) {
      stopped_ = true;  // unless the work and its consumer return
      stopped_ = !consume(work_(task));
      return !stopped_;
    }
    while (in_flight() >= window_) {
      if (!consume_oldest(consume)) return false;
    }
    {
      std::lock_guard lock(mutex_);
      slots_.push_back(Slot{std::move(task), std::nullopt, nullptr});
    }
    start_cv_.notify_one();
    return true;
  }

  template <class Consume>
  bool drain(Consume&& consume) {
    while (!stopped_ && in_flight() > 0) {
      if (!consume_oldest(consume)) return false;
    }
    return !stopped_;
  }

 private:
  struct Slot {
    Task task;
    std::optional<Result> result;
    std::exception_ptr failure;  // what work threw instead of a result
  };

  std::size_t in_flight() {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

  template <class Consume>
  bool consume_oldest(Consume& consume) {
    std::unique_lock lock(mutex_);
    Slot& oldest = slots_.front();
    done_cv_.wait(lock, [&] { return oldest.result.has_value() || oldest.failure; });
    if (std::exception_ptr failure = std::exchange(oldest.failure, nullptr)) {
      stopped_ = stop_ = true;
      std::rethrow_exception(failure);
    }
    Result result = std::move(*slots_.front().result);
    slots_.pop_front();
    ++first_;
    lock.unlock();
    if (!consume(std::move(result))) {
      std::lock_guard stop_lock(mutex_);
      stopped_ = stop_ = true;
      return false;
    }
    return true;
  }

  // A worker: takes the next task not yet started, in submission order.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      start_cv_.wait(lock, [&] { return stop_ || next_ < first_ + slots_.size(); });
      if (stop_) return;
      // A deque keeps the addresses of its elements while others are added
      // at the back or taken from the front.
      Slot& slot = slots_[next_ - first_];
      const std::size_t position = next_++;
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(work_(slot.task));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (stop_) return;
      slot.result = std::move(result);
      slot.failure = std::move(failure);
      if (position == first_) done_cv_.notify_one();
    }
  }

  std::function<Result(Task&)> work_;
  std::size_t window_;
  std::vector<std::jthread> pool_;
  std::mutex mutex_;
  std::condition_variable start_cv_;  // workers wait here for a task
  std::condition_variable done_cv_;   // the consumer waits here for the oldest result
  std::deque<Slot> slots_;            // tasks submitted and not yet consumed
  std::size_t first_ = 0;             // position of slots_.front()
  std::size_t next_ = 0;              // position of the next task to start
  bool stop_ = false;                 // guarded by mutex_: workers leave
  bool stopped_ = false;              // the consumer asked to stop
};

}  // namespace vandrel::common
