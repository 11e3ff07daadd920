/*
 * Made values are kept in a list ordered most recent first, with a map from key to list position,
 * and each item's bytes plus a fixed overhead count against the capacity. A call to get moves a
 * hit to the front. On a miss it either waits on the condition variable for a making already in
 * flight for that key, or registers one. It then runs the maker without the lock, stores the
 * result through put and wakes every waiter.
 */
#include "cache.hpp"

namespace vandrel::mount {

namespace {
// What keeping an item costs besides its bytes.
constexpr std::uint64_t kItemCost = 64;
}  // namespace

Held Cache::find(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->value;
}

void Cache::put(std::uint64_t key, const Made& made) {
  const std::uint64_t cost = made.cost + kItemCost;
  // The cost includes the 64-byte overhead, so a 100-byte value counts 164. A value whose cost
  // alone exceeds the capacity is not kept. A key already present keeps its older item.
  if (cost > capacity_ || index_.contains(key)) return;
  order_.push_front({key, made.value, cost});
  index_.emplace(key, order_.begin());
  used_ += cost;
  while (used_ > capacity_) {
    used_ -= order_.back().cost;
    index_.erase(order_.back().key);
    order_.pop_back();
  }
}

dat::DatResult<Held> Cache::get(std::uint64_t key,
                                const std::function<dat::DatResult<Made>()>& make) {
  std::shared_ptr<Pending> pending;
  {
    std::unique_lock lock(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      return found->second->value;
    }
    if (const auto busy = pending_.find(key); busy != pending_.end()) {
      const auto waited = busy->second;
      made_.wait(lock, [&] { return waited->done; });
      return waited->result;
    }
    pending = std::make_shared<Pending>();
    pending_.emplace(key, pending);
  }
  auto made = make();
  std::lock_guard lock(mutex_);
  if (made) {
    put(key, *made);
    pending->result = made->value;
  } else {
    pending->result = std::unexpected(made.error());
  }
  pending->done = true;
  // Waiters keep their own shared pointer to the Pending, so erasing it here does not take the
  // result away from them.
  pending_.erase(key);
  made_.notify_all();
  return pending->result;
}

}  // namespace vandrel::mount
