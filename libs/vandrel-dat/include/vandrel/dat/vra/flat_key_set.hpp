#pragma once
// A set of 64-bit keys in one open-addressed array: no node per key, so a
// lookup touches one or two cache lines however the heap around it is used.

#include <cstdint>
#include <vector>

namespace vandrel::dat {

class FlatKeySet {
 public:
  // Adds the key (any value but the largest); false when it was already present.
  bool insert(std::uint64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t stored = key + 1;  // 0 marks an empty slot
    for (std::size_t i = slot_of(stored);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == stored) return false;
      if (slots_[i] == 0) {
        slots_[i] = stored;
        ++size_;
        return true;
      }
    }
  }
  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  std::size_t slot_of(std::uint64_t stored) const {
    // Fibonacci hashing spreads consecutive ids over the table.
    return static_cast<std::size_t>((stored * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    size_ = 0;
    for (std::uint64_t stored : old) {
      if (stored != 0) insert(stored - 1);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace vandrel::dat
