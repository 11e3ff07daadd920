#pragma once
// ordered_pipeline: per-item work on a small pool of threads, results taken
// back in item order on the calling thread, so whatever the consumer writes
// is the same for any thread count.
//
//   ordered_pipeline(std::span(entries), {.threads = n, .max_bytes_in_flight = 64 << 20},
//       [](const dat::ArchiveEntry& e) { return std::uint64_t{e.size}; },          // cost
//       [&](const dat::ArchiveEntry& e) { return dat::read_entry_content(archive, e); },  // work
//       [&](const dat::ArchiveEntry& e, dat::DatResult<dat::Bytes>&& r) { ...; return true; });
//
// Contract:
//   - work(item) runs on a worker thread (on the calling thread when threads
//     <= 1, with no thread started); it must be safe to run concurrently with
//     itself. Its result is whatever it returns, typically a std::expected:
//     an error is a per-item result, handed to consume like any other.
//   - consume(item, result&&) runs on the calling thread, once per item, in
//     item order; returning false stops the pipeline: no further consume
//     call, items not yet started are never started, running work finishes
//     and is discarded, every worker is joined before the call returns.
//   - The window: an item is admitted (its work may start) only while fewer
//     than max_items_in_flight items are admitted and not yet consumed and
//     the sum of their cost(item) plus its own stays within
//     max_bytes_in_flight -- except that an item is always admitted when
//     nothing else is in flight, so one item larger than the bound runs
//     alone. An item's cost counts from admission until its consume returns.
//     cost is called under the pipeline's lock: keep it cheap.
//   - An exception that work throws (std::bad_alloc, say) comes out of the
//     call on the calling thread, in place of that item's consume call: the
//     items before it are consumed first, and every worker is stopped and
//     joined as it leaves. One that consume throws leaves the same way.
//   - With `waiting`, the calling thread is not idle while it waits: it calls
//     waiting() every waiting_interval until the result comes, and a false
//     stops the pipeline there (the caller's progress, a request to stop).
//   - Threads the system will not start (std::system_error) are done
//     without: the pipeline runs on those it has, or on the calling thread
//     alone, as with threads <= 1, when it has none.
// Returns true when every item was consumed, false when consume stopped it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vandrel::common {

struct PipelineOptions {
  unsigned threads = 0;                            // workers (resolve_threads); 1 runs inline
  std::uint64_t max_bytes_in_flight = 64ull << 20;  // sum of admitted items' cost
  std::size_t max_items_in_flight = 0;             // 0: 64 per worker
  // Called on the calling thread every waiting_interval while it waits for
  // the next result (never inline); false stops the pipeline as consume's
  // false does.
  std::function<bool()> waiting = {};
  std::chrono::milliseconds waiting_interval{50};
};

// The number of online CPUs (at least 1).
unsigned online_cpus();
// The worker count a `threads` option asks for: the number given, or the
// online CPUs for 0, which is every library option's default.
unsigned resolve_threads(unsigned threads);

// Whether another thread may be started: always, unless a test has limited
// the starts (limit_thread_starts).
bool thread_start_permitted();
// For tests: the next `count` starts are permitted and later ones refused,
// as by a system out of threads; none lifts the limit.
void limit_thread_starts(std::optional<unsigned> count);

// Starts a thread running `body`, or none when the system will not start one
// (std::system_error): the caller then does the work itself. `body` must not
// let an exception out, which would end the process.
template <class Body>
std::optional<std::jthread> try_start_thread(Body&& body) {
  if (!thread_start_permitted()) return std::nullopt;
  try {
    return std::jthread(std::forward<Body>(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// A run of consecutive item positions [begin, end).
struct IndexRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// Cuts positions 0..count into consecutive batches for a pipeline whose
// items are too small to be handed between threads one by one: a batch ends
// when it holds max_items positions or when the sum of cost(position) reaches
// max_cost (a single costly position makes a batch alone).
template <class Cost>
std::vector<IndexRange> batch_ranges(std::size_t count, Cost&& cost, std::size_t max_items,
                                     std::uint64_t max_cost) {
  std::vector<IndexRange> batches;
  std::size_t begin = 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += cost(i);
    if (i + 1 - begin >= max_items || sum >= max_cost) {
      batches.push_back({begin, i + 1});
      begin = i + 1;
      sum = 0;
    }
  }
  if (begin < count) batches.push_back({begin, count});
  return batches;
}

template <class Item, class Cost, class Work, class Consume>
bool ordered_pipeline(std::span<const Item> items, const PipelineOptions& options, Cost&& cost,
                      Work&& work, Consume&& consume) {
  using Result = std::invoke_result_t<Work&, const Item&>;
  const std::size_t count = items.size();
  const auto run_inline = [&] {
    for (const Item& item : items) {
      if (!consume(item, work(item))) return false;
    }
    return true;
  };
  const unsigned threads = resolve_threads(options.threads);
  if (threads <= 1) return run_inline();

  const std::size_t window =
      std::max<std::size_t>(1, options.max_items_in_flight != 0 ? options.max_items_in_flight
                                                                : std::size_t{64} * threads);
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;  // what work threw instead of a result
    std::uint64_t cost = 0;
    bool ready() const { return result.has_value() || failure; }
  };
  std::vector<Slot> slots(std::min(window, std::max<std::size_t>(count, 1)));
  std::mutex mutex;
  std::condition_variable admit_cv;  // workers wait here for room in the window
  std::condition_variable done_cv;   // the consumer waits here for its next result
  std::size_t next_admit = 0;
  std::size_t next_consume = 0;
  std::uint64_t in_flight = 0;
  bool stop = false;

  const auto can_admit = [&] {
    if (next_admit - next_consume >= slots.size()) return false;
    if (in_flight == 0) return true;
    const std::uint64_t c = cost(items[next_admit]);
    return c <= options.max_bytes_in_flight && in_flight <= options.max_bytes_in_flight - c;
  };
  const auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      admit_cv.wait(lock, [&] { return stop || next_admit >= count || can_admit(); });
      if (stop || next_admit >= count) return;
      const std::size_t i = next_admit++;
      Slot& slot = slots[i % slots.size()];
      slot.cost = cost(items[i]);
      in_flight += slot.cost;
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(work(items[i]));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (stop) continue;
      slot.result = std::move(result);
      slot.failure = std::move(failure);
      if (i == next_consume) done_cv.notify_one();
    }
  };

  std::vector<std::jthread> pool;
  // Stops and joins the pool however the consumer loop ends.
  struct Joiner {
    std::mutex& mutex;
    bool& stop;
    std::condition_variable& admit_cv;
    std::vector<std::jthread>& pool;
    ~Joiner() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      admit_cv.notify_all();
      for (auto& thread : pool) thread.join();
    }
  } joiner{mutex, stop, admit_cv, pool};
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  pool.reserve(workers);
  for (unsigned t = 0; t < workers; ++t) {
    auto thread = try_start_thread(worker);
    if (!thread) break;
    pool.push_back(std::move(*thread));
  }
  // No worker has taken an item yet.
  if (pool.empty()) return run_inline();

  for (std::size_t i = 0; i < count; ++i) {
    Slot& slot = slots[i % slots.size()];
    std::unique_lock lock(mutex);
    if (!options.waiting) done_cv.wait(lock, [&] { return slot.ready(); });
    while (!slot.ready()) {
      if (done_cv.wait_for(lock, options.waiting_interval, [&] { return slot.ready(); })) break;
      lock.unlock();
      const bool go_on = options.waiting();
      lock.lock();
      if (!go_on) return false;  // the joiner stops the pool
    }
    // What work threw leaves here; the joiner stops the pool.
    if (slot.failure) std::rethrow_exception(std::exchange(slot.failure, nullptr));
    Result result = std::move(*slot.result);
    slot.result.reset();
    lock.unlock();
    const bool go_on = consume(items[i], std::move(result));
    lock.lock();
    in_flight -= slot.cost;
    next_consume = i + 1;
    if (!go_on) return false;  // the joiner stops the pool
    lock.unlock();
    admit_cv.notify_all();
  }
  return true;
}

}  // namespace vandrel::common
