#pragma once
// ordered_pipeline: per-item work on a small pool of threads, results taken
// back in item order on the calling thread, so whatever the consumer writes
// is the same for any thread count.
//
//   ordered_pipeline(std::span(entries), {.threads = n, .max_bytes_in_flight = 64 << 20},
//       [](const ArchiveEntry& e) { return std::uint64_t{e.size}; },          // cost
//       [&](const ArchiveEntry& e) { return read_entry_content(provider, e); },  // work
//       [&](const ArchiveEntry& e, dat::DatResult<Bytes>&& r) { ...; return true; });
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
//   - work and consume must not throw.
// Returns true when every item was consumed, false when consume stopped it.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

namespace vandrel::tools {

struct PipelineOptions {
  unsigned threads = 1;                            // workers; <= 1 runs inline
  std::uint64_t max_bytes_in_flight = 64ull << 20;  // sum of admitted items' cost
  std::size_t max_items_in_flight = 0;             // 0: 64 per worker
};

// The number of online CPUs (at least 1), the usual default for `threads`.
unsigned online_cpus();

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
  if (options.threads <= 1) {
    for (const Item& item : items) {
      if (!consume(item, work(item))) return false;
    }
    return true;
  }

  const std::size_t window =
      std::max<std::size_t>(1, options.max_items_in_flight != 0 ? options.max_items_in_flight
                                                                : std::size_t{64} * options.threads);
  struct Slot {
    std::optional<Result> result;
    std::uint64_t cost = 0;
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
      Result result = work(items[i]);
      lock.lock();
      if (stop) continue;
      slot.result.emplace(std::move(result));
      if (i == next_consume) done_cv.notify_one();
    }
  };

  std::vector<std::thread> pool;
  // Stops and joins the pool however the consumer loop ends.
  struct Joiner {
    std::mutex& mutex;
    bool& stop;
    std::condition_variable& admit_cv;
    std::vector<std::thread>& pool;
    ~Joiner() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      admit_cv.notify_all();
      for (auto& thread : pool) thread.join();
    }
  } joiner{mutex, stop, admit_cv, pool};
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(options.threads, count));
  for (unsigned t = 0; t < workers; ++t) pool.emplace_back(worker);

  for (std::size_t i = 0; i < count; ++i) {
    Slot& slot = slots[i % slots.size()];
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return slot.result.has_value(); });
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

}  // namespace vandrel::tools
