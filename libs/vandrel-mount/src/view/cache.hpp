#pragma once
// Values made once and kept within a bound in bytes, least recently used
// dropped first. Callers asking for one key at the same time share one
// making of it: one copy in flight, however many opens wait for it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::mount {

using Held = std::shared_ptr<const void>;

struct Made {
  Held value;
  std::uint64_t cost = 0;  // bytes it holds
};

class Cache {
 public:
  explicit Cache(std::uint64_t capacity) : capacity_(capacity) {}
  std::uint64_t capacity() const { return capacity_; }
  Held find(std::uint64_t key);
  // The value under `key`, made by `make` when it is not kept; a value too
  // large for the bound is handed out without being kept.
  dat::DatResult<Held> get(std::uint64_t key, const std::function<dat::DatResult<Made>()>& make);

 private:
  struct Item {
    std::uint64_t key;
    Held value;
    std::uint64_t cost;
  };
  struct Pending {
    bool done = false;
    dat::DatResult<Held> result{Held{}};
  };
  void put(std::uint64_t key, const Made& made);  // with the mutex held

  std::mutex mutex_;
  std::condition_variable made_;
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
  std::list<Item> order_;  // most recent first
  std::unordered_map<std::uint64_t, std::list<Item>::iterator> index_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Pending>> pending_;
};

}  // namespace vandrel::mount
