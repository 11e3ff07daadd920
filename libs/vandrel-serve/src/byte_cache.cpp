/*
 * Keeps a list in recency order and a map from each key to its list node, both under one mutex;
 * find moves a hit to the front, and put evicts from the back until the new item fits.
 */
#include "byte_cache.hpp"

namespace vandrel::serve {

std::shared_ptr<const std::string> ByteCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key);
  if (found == items_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void ByteCache::put(const std::string& key, std::shared_ptr<const std::string> content) {
  const std::uint64_t size = content->size() + key.size();
  std::lock_guard lock(mutex_);
  // An item larger than the whole budget is not kept, and a key already held keeps its old content
  // without being moved to the front.
  if (size > budget_ || items_.contains(key)) return;
  while (held_ + size > budget_ && !order_.empty()) {
    held_ -= order_.back().second->size() + order_.back().first.size();
    items_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, std::move(content));
  items_.emplace(key, order_.begin());
  held_ += size;
}

std::uint64_t ByteCache::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace vandrel::serve
