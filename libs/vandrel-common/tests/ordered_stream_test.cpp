#include "vandrel/common/ordered_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace vandrel::common {
namespace {

struct Task {
  int index;
  int delay_us;
};

// Tasks of random duration, submitted with a drain now and then; results come
// back in submission order, with at most `window` tasks in flight, for any
// thread count.
TEST(OrderedStreamTest, ResultsArriveInSubmissionOrderForAnyThreadCount) {
  for (unsigned threads = 1; threads <= 4; ++threads) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kWindow = 3;
    std::atomic<int> submitted_not_consumed = 0;
    std::atomic<int> most_in_flight = 0;
    std::vector<int> order;
    std::mt19937 rng(threads);
    {
      OrderedStream<Task, int> stream(threads, kWindow, [&](Task& task) {
        std::this_thread::sleep_for(std::chrono::microseconds(task.delay_us));
        return task.index * 2;
      });
      const auto consume = [&](int&& result) {
        order.push_back(result / 2);
        --submitted_not_consumed;
        return true;
      };
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(stream.submit({i, static_cast<int>(rng() % 300)}, consume));
        most_in_flight = std::max(most_in_flight.load(), ++submitted_not_consumed);
        if (i % 37 == 36) {
          ASSERT_TRUE(stream.drain(consume));
          EXPECT_EQ(order.size(), static_cast<std::size_t>(i + 1));
        }
      }
      EXPECT_TRUE(stream.drain(consume));
    }
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_LE(most_in_flight.load(), static_cast<int>(threads <= 1 ? 1 : kWindow));
  }
}

TEST(OrderedStreamTest, ConsumerStopsTheStream) {
  for (unsigned threads = 1; threads <= 3; ++threads) {
    SCOPED_TRACE(threads);
    std::atomic<int> started = 0;
    std::vector<int> order;
    {
      OrderedStream<Task, int> stream(threads, 4, [&](Task& task) {
        ++started;
        std::this_thread::sleep_for(std::chrono::microseconds(task.delay_us));
        return task.index;
      });
      const auto consume = [&](int&& result) {
        order.push_back(result);
        return result != 5;
      };
      int i = 0;
      while (stream.submit({i, 50}, consume)) ++i;
      // The stream stopped while the result of task 5 was consumed, at the
      // latest when a submit waited for room.
      EXPECT_LE(i, 5 + 4);
      EXPECT_FALSE(stream.submit({100, 0}, consume));
      EXPECT_FALSE(stream.drain(consume));
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_LE(started.load(), 5 + 4 + 1);
  }
}

// What work throws comes out of the submit or drain that reaches its result,
// after the results before it; the stream is stopped then. With no thread to
// be had, the work is done within submit.
TEST(OrderedStreamTest, WhatWorkThrowsComesOutInOrderOnAnyThreadCount) {
  for (const unsigned startable : {0u, 3u}) {
    for (unsigned threads = 1; threads <= 3; ++threads) {
      limit_thread_starts(startable);
      SCOPED_TRACE(testing::Message() << startable << " startable, " << threads << " threads");
      std::vector<int> order;
      std::set<std::thread::id> workers;
      std::mutex mutex;
      OrderedStream<Task, int> stream(threads, 4, [&](Task& task) {
        {
          std::lock_guard lock(mutex);
          workers.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(task.delay_us));
        if (task.index == 6) throw std::bad_alloc();
        return task.index;
      });
      const auto consume = [&](int&& result) {
        order.push_back(result);
        return true;
      };
      const auto run = [&] {
        for (int i = 0; i < 20; ++i) stream.submit({i, 50 * (i % 3)}, consume);
        stream.drain(consume);
      };
      EXPECT_THROW(run(), std::bad_alloc);
      EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
      EXPECT_FALSE(stream.submit({100, 0}, consume));
      EXPECT_EQ(workers.contains(std::this_thread::get_id()), threads == 1 || startable == 0);
    }
  }
  limit_thread_starts(std::nullopt);
}

}  // namespace
}  // namespace vandrel::common
