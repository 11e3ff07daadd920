#pragma once
// The two sides of a diff and the passes that hash their entries.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vandrel/dat/archive/diff.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/vra/vra_format.hpp"

namespace vandrel::dat::diff_detail {

struct Side {
  const Archive* archive;
  EntryList list;
  // Per entry: its label's rank among both archives' labels, then its id.
  std::vector<std::uint64_t> key;
  // Entry indices in key order; empty when the index lists them so already.
  std::vector<std::uint32_t> order;

  std::size_t count() const { return key.size(); }
  std::uint32_t in_key_order(std::size_t k) const {
    return order.empty() ? static_cast<std::uint32_t>(k) : order[k];
  }
  std::string_view label(std::uint32_t i) const { return list.label(list.entries[i]); }
  std::uint32_t id(std::uint32_t i) const { return list.entries[i].id; }
  const ArchiveEntry& entry(std::uint32_t i) const { return list.entries[i]; }
  bool pruned(std::uint32_t i) const { return is_pruned(*archive, list.entries[i]); }
};

// Walks both sides in key order: removed(x) for a key only in A, added(y)
// for a key only in B, both(x, y) for a key in both.
template <class Removed, class Added, class Both>
void merge_keys(const Side& a, const Side& b, Removed&& removed, Added&& added, Both&& both) {
  std::size_t i = 0, j = 0;
  while (i < a.count() || j < b.count()) {
    int c;
    if (i == a.count()) {
      c = 1;
    } else if (j == b.count()) {
      c = -1;
    } else {
      const std::uint64_t x = a.key[a.in_key_order(i)], y = b.key[b.in_key_order(j)];
      c = x < y ? -1 : (x > y ? 1 : 0);
    }
    if (c < 0) {
      removed(a.in_key_order(i++));
    } else if (c > 0) {
      added(b.in_key_order(j++));
    } else {
      both(a.in_key_order(i++), b.in_key_order(j++));
    }
  }
}

// The hash of each listed entry's stored bytes, or no hash where they cannot
// be read; the entry's content is compared then.
struct StoredHashes {
  std::vector<std::uint64_t> hash;  // per entry of the side
  std::vector<std::uint8_t> known;  // per entry: 1 when hash holds it
};

struct StoredWork {
  const Side* side;
  const std::vector<std::uint32_t>* indices;  // in storage order
  StoredHashes* out;
};

// Hashes the listed entries of every side in one pipeline, so that both
// sides keep the workers busy.
void hash_stored(std::span<const StoredWork> sides, unsigned threads, Progress& progress,
                 const ProgressCallback& report);

struct Summary {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  bool readable = false;
};

// The content hash of each listed entry; an entry that cannot be read is
// handed to skip and counted.
void summarize(const Side& side, const std::vector<std::uint32_t>& indices, unsigned threads,
               std::vector<Summary>& summaries, Progress& progress, const DiffCallbacks& callbacks,
               std::uint64_t& skipped);

}  // namespace vandrel::dat::diff_detail
