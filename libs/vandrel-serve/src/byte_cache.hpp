#pragma once
// ByteCache: contents by key within a byte budget, the least recently used
// dropped first; safe from several threads.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vandrel::serve {

class ByteCache {
 public:
  explicit ByteCache(std::uint64_t budget) : budget_(budget) {}
  std::shared_ptr<const std::string> find(const std::string& key);
  // Keeps the content when it fits the budget.
  void put(const std::string& key, std::shared_ptr<const std::string> content);
  std::uint64_t held() const;

 private:
  using Item = std::pair<std::string, std::shared_ptr<const std::string>>;
  mutable std::mutex mutex_;
  std::uint64_t budget_;
  std::uint64_t held_ = 0;
  std::list<Item> order_;  // most recent first
  std::unordered_map<std::string, std::list<Item>::iterator> items_;
};

}  // namespace vandrel::serve
