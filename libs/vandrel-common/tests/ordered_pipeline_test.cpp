/*
 * Tests ordered_pipeline. It runs a work function over a span of items on several threads and
 * hands each result, in item order, to a consumer whose return value says whether to go on.
 * Admission is capped by each item's cost against max_bytes_in_flight and by max_items_in_flight,
 * and an item counts from the start of its work until its result is consumed. The tests cover
 * ordering, both caps, early stop, exceptions thrown by work, threads that cannot start, and the
 * batch_ranges helper.
 */
#include "vandrel/common/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <set>
#include <string>

namespace vandrel::common {
namespace {

// One input: its position, its cost against the byte cap, and how long its work sleeps, so results
// finish out of order.
struct Item {
  std::uint32_t index;
  std::uint64_t cost;
  int delay_us;
};

std::vector<Item> make_items(std::size_t count, std::uint64_t max_cost, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  for (std::uint32_t i = 0; i < count; ++i) {
    items.push_back({i, rng() % (max_cost + 1), static_cast<int>(rng() % 300)});
  }
  return items;
}

constexpr auto cost_of = [](const Item& item) { return item.cost; };

TEST(OrderedPipelineTest, ResultsArriveInItemOrderForAnyThreadCount) {
  const auto items = make_items(300, 100, 7);
  for (unsigned threads = 1; threads <= 4; ++threads) {
    SCOPED_TRACE(threads);
    std::vector<std::uint32_t> order;
    std::size_t errors = 0;
    const bool finished = ordered_pipeline(
        std::span<const Item>(items), {.threads = threads, .max_bytes_in_flight = 400}, cost_of,
        [](const Item& item) -> std::expected<std::uint32_t, std::string> {
          std::this_thread::sleep_for(std::chrono::microseconds(item.delay_us));
          // Indices 3, 10, ... 297 fail, which is 43 of the 300 and the count checked below.
          // Errors travel as values and are consumed in place like successes.
          if (item.index % 7 == 3) return std::unexpected("bad " + std::to_string(item.index));
          return item.index * 2;
        },
        [&](const Item& item, std::expected<std::uint32_t, std::string>&& result) {
          if (result) {
            EXPECT_EQ(*result, item.index * 2);
          } else {
            EXPECT_EQ(result.error(), "bad " + std::to_string(item.index));
            ++errors;
          }
          order.push_back(item.index);
          return true;
        });
    EXPECT_TRUE(finished);
    std::vector<std::uint32_t> expected(items.size());
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(errors, 43u);
  }
}

TEST(OrderedPipelineTest, BytesInFlightStayWithinTheBoundExceptOneLargeItemAlone) {
  constexpr std::uint64_t kBound = 250;
  auto items = make_items(400, 100, 11);
  // Items 50 and 200 each exceed kBound of 250 on their own, so they may only run with nothing
  // else in flight. Item 51 costs nothing.
  items[50].cost = 1000;  // larger than the bound
  items[51].cost = 0;
  items[200].cost = 251;
  for (unsigned threads = 2; threads <= 4; ++threads) {
    SCOPED_TRACE(threads);
    std::atomic<std::uint64_t> live{0};
    std::atomic<std::uint64_t> peak{0};
    std::atomic<int> over{0};
    ordered_pipeline(
        std::span<const Item>(items), {.threads = threads, .max_bytes_in_flight = kBound}, cost_of,
        [&](const Item& item) {
          // live gains the cost when work starts and loses it in the consumer, so it sums every
          // item started and not yet consumed.
          const std::uint64_t before = live.fetch_add(item.cost);
          // Going over the bound is allowed only for an item admitted alone.
          if (before + item.cost > kBound && before != 0) ++over;
          std::uint64_t seen = peak.load();
          // Raises peak to before + cost unless another thread stored more. compare_exchange_weak
          // reloads seen on failure, so the loop ends once peak is at least this total.
          while (before + item.cost > seen && !peak.compare_exchange_weak(seen, before + item.cost)) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(item.delay_us));
          return item.cost;
        },
        [&](const Item&, std::uint64_t&& cost) {
          live.fetch_sub(cost);
          return true;
        });
    EXPECT_EQ(over.load(), 0);
    EXPECT_EQ(peak.load(), 1000u);  // the large item, alone
    // Every cost added was subtracted again by the consumer.
    EXPECT_EQ(live.load(), 0u);
  }
}

TEST(OrderedPipelineTest, ItemCountBoundsTheWindowToo) {
  const std::vector<Item> items(100, Item{0, 0, 50});
  std::atomic<int> live{0};
  std::atomic<int> peak{0};
  ordered_pipeline(
      std::span<const Item>(items), {.threads = 8, .max_items_in_flight = 5}, cost_of,
      [&](const Item&) {
        // Counted from the start of work until the consumer runs, as in the byte test.
        const int now = ++live;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return 0;
      },
      [&](const Item&, int&&) {
        --live;
        return true;
      });
  EXPECT_LE(peak.load(), 5);  // eight workers, five slots
  EXPECT_EQ(live.load(), 0);
}

TEST(OrderedPipelineTest, ConsumerStopsThePipelineEarly) {
  const auto items = make_items(2000, 10, 3);
  for (unsigned threads = 1; threads <= 4; ++threads) {
    SCOPED_TRACE(threads);
    std::atomic<std::size_t> started{0};
    std::vector<std::uint32_t> consumed;
    const bool finished = ordered_pipeline(
        std::span<const Item>(items), {.threads = threads, .max_bytes_in_flight = 50}, cost_of,
        [&](const Item& item) {
          ++started;
          std::this_thread::sleep_for(std::chrono::microseconds(item.delay_us));
          return item.index;
        },
        [&](const Item&, std::uint32_t&& index) {
          consumed.push_back(index);
          // Consuming index 9 returns false, so exactly 0 through 9 are consumed and the call
          // reports it did not finish.
          return index < 9;
        });
    EXPECT_FALSE(finished);
    ASSERT_EQ(consumed.size(), 10u);
    EXPECT_EQ(consumed.back(), 9u);
    // Work beyond the window was never started.
    EXPECT_LT(started.load(), 200u);
  }
}

TEST(OrderedPipelineTest, EmptyInputAndMoreThreadsThanItems) {
  // With no items the consumer, which would return false, is never called, so the call returns
  // true.
  const std::vector<Item> none;
  EXPECT_TRUE(ordered_pipeline(std::span<const Item>(none), {.threads = 4}, cost_of,
                               [](const Item&) { return 0; },
                               [](const Item&, int&&) { return false; }));
  // Two items against eight threads still come out in order.
  const std::vector<Item> two{{0, 1, 0}, {1, 1, 0}};
  std::vector<std::uint32_t> order;
  EXPECT_TRUE(ordered_pipeline(std::span<const Item>(two), {.threads = 8}, cost_of,
                               [](const Item& item) { return item.index; },
                               [&](const Item&, std::uint32_t&& index) {
                                 order.push_back(index);
                                 return true;
                               }));
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_GE(online_cpus(), 1u);
}

// Memory that runs out in a worker is the caller's to handle: the items
// before the failed one are consumed, then the exception comes out of the
// call on the calling thread.
TEST(OrderedPipelineTest, WhatWorkThrowsComesOutOfTheCallAfterTheItemsBefore) {
  const auto items = make_items(300, 10, 5);
  for (unsigned threads = 1; threads <= 4; ++threads) {
    SCOPED_TRACE(threads);
    std::vector<std::uint32_t> consumed;
    EXPECT_THROW(ordered_pipeline(
                     std::span<const Item>(items), {.threads = threads}, cost_of,
                     [](const Item& item) {
                       std::this_thread::sleep_for(std::chrono::microseconds(item.delay_us));
                       if (item.index == 37) throw std::bad_alloc();
                       return item.index;
                     },
                     [&](const Item&, std::uint32_t&& index) {
                       consumed.push_back(index);
                       return true;
                     }),
                 std::bad_alloc);
    // Exactly indices 0 through 36: the 37 items ahead of the one that threw, and none after it.
    std::vector<std::uint32_t> expected(37);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(consumed, expected);
  }
}

// Lifts a limit on thread starts at the end of a test.
struct ThreadStartLimit {
  // The constructor sets the count for each loop pass, so every pass starts with a fresh limit.
  explicit ThreadStartLimit(unsigned count) { limit_thread_starts(count); }
  ~ThreadStartLimit() { limit_thread_starts(std::nullopt); }
};

// Threads the system will not start are done without: the work runs on the
// threads that did start, or on the calling thread when none did.
TEST(OrderedPipelineTest, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  const auto items = make_items(200, 10, 9);
  for (const unsigned startable : {0u, 1u, 2u}) {
    SCOPED_TRACE(startable);
    const ThreadStartLimit limit(startable);
    std::mutex mutex;
    std::set<std::thread::id> workers;
    std::vector<std::uint32_t> order;
    EXPECT_TRUE(ordered_pipeline(
        std::span<const Item>(items), {.threads = 4}, cost_of,
        [&](const Item& item) {
          // The lock guards the set, which work may insert into from several threads at once.
          std::lock_guard lock(mutex);
          workers.insert(std::this_thread::get_id());
          return item.index;
        },
        [&](const Item&, std::uint32_t&& index) {
          order.push_back(index);
          return true;
        }));
    std::vector<std::uint32_t> expected(items.size());
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(order, expected);
    // With no thread startable, all work ran on the calling thread. Otherwise only the started
    // workers ran it, never the caller.
    if (startable == 0) {
      EXPECT_EQ(workers, std::set{std::this_thread::get_id()});
    } else {
      EXPECT_LE(workers.size(), startable);
      EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
    }
    // The pipeline's attempts used the limit up, so starting stays refused until the guard leaves
    // scope.
    EXPECT_FALSE(thread_start_permitted());
  }
  EXPECT_TRUE(thread_start_permitted());
}

TEST(OrderedPipelineTest, BatchRangesCutByCountAndCost) {
  const std::vector<std::uint64_t> costs{1, 1, 1, 9, 1, 1, 1, 1, 1};
  const auto cut = [&](std::size_t max_items, std::uint64_t max_cost) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& r : batch_ranges(
             costs.size(), [&](std::size_t i) { return costs[i]; }, max_items, max_cost)) {
      out.emplace_back(r.begin, r.end);
    }
    return out;
  };
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // By count alone, nine items in fours give batches of 4, 4 and 1.
  EXPECT_EQ(cut(4, 100), (Ranges{{0, 4}, {4, 8}, {8, 9}}));
  // A batch takes items while its total is below the cap, so the item that crosses it stays in.
  // 1+1+1 is 3, the 9 joins for 12 and [0,4) ends, then five 1s reach 5, giving [4,9).
  EXPECT_EQ(cut(100, 5), (Ranges{{0, 4}, {4, 9}}));
  EXPECT_EQ(cut(100, 100), (Ranges{{0, 9}}));
  // No items give no ranges.
  EXPECT_TRUE(batch_ranges(0, [](std::size_t) { return 1; }, 4, 4).empty());
}

}  // namespace
}  // namespace vandrel::common
