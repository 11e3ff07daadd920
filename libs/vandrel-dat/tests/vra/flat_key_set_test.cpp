/*
 * Inserts extreme keys and 20000 multiples of 4096, checking that each first insert reports a new
 * key and each repeat reports one already held, so every key survives the set's growth; clear then
 * empties it.
 */
#include "vandrel/dat/vra/flat_key_set.hpp"

#include <gtest/gtest.h>

namespace vandrel::dat {
namespace {

TEST(FlatKeySet, FindsEveryKeyAgainAcrossGrowth) {
  FlatKeySet set;
  const std::uint64_t extremes[] = {0, ~std::uint64_t{0} - 1, std::uint64_t{1} << 32};
  for (auto key : extremes) EXPECT_TRUE(set.insert(key));
  for (std::uint64_t i = 1; i <= 20000; ++i) EXPECT_TRUE(set.insert(i * 4096));
  for (std::uint64_t i = 1; i <= 20000; ++i) EXPECT_FALSE(set.insert(i * 4096));
  for (auto key : extremes) EXPECT_FALSE(set.insert(key));
  set.clear();
  EXPECT_TRUE(set.insert(4096));
}

}  // namespace
}  // namespace vandrel::dat
