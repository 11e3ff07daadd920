#include "vandrel/common/write_behind.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <mutex>
#include <utility>
#include <vector>

namespace vandrel::common {
namespace {

TEST(WriteBehindTest, RunsFollowEachOtherBehindTheWriterAndKeepTheFirstFailure) {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  {
    WriteBehind behind(10, [&](std::uint64_t begin, std::uint64_t end) {
      std::lock_guard lock(mutex);
      runs.emplace_back(begin, end);
      return runs.size() == 2 ? EIO : (runs.size() == 3 ? ENOSPC : 0);
    });
    for (std::uint64_t end = 1; end <= 100; ++end) behind.advance(end);
    // Runs still waiting at finish() are left to the final sync: wait for them.
    const auto reached = [&] {
      std::lock_guard lock(mutex);
      return !runs.empty() && runs.back().second == 100;
    };
    while (!reached()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int error = behind.finish();
    // However runs coalesced, they cover what was asked for, one after the other.
    EXPECT_EQ(runs.front().first, 0u);
    for (std::size_t k = 1; k < runs.size(); ++k) EXPECT_EQ(runs[k].first, runs[k - 1].second);
    EXPECT_EQ(runs.back().second, 100u);
    for (const auto& [begin, end] : runs) EXPECT_GE(end - begin, 10u);
    EXPECT_EQ(error, runs.size() >= 2 ? EIO : 0);
  }
  WriteBehind idle(10, [](std::uint64_t, std::uint64_t) { return EIO; });
  idle.advance(9);  // short of a step: no run, no thread
  EXPECT_EQ(idle.finish(), 0);
}

}  // namespace
}  // namespace vandrel::common
