#include "vandrel/dat/archive/diff.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "diff_sides.hpp"
#include "vandrel/common/ordered_pipeline.hpp"

namespace vandrel::dat {
namespace {

using diff_detail::merge_keys;
using diff_detail::Side;
using diff_detail::StoredHashes;
using diff_detail::Summary;

// Keys both sides' entries: labels compare as bytes, so each label is
// replaced by its rank among the labels of both archives ("" included).
void key_entries(Side& a, Side& b) {
  std::vector<std::string_view> labels{""};
  for (const Side* side : {&a, &b}) {
    for (const auto& label : side->list.labels) labels.push_back(label);
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  for (Side* side : {&a, &b}) {
    const auto rank = [&](std::string_view label) -> std::uint64_t {
      return static_cast<std::uint64_t>(std::lower_bound(labels.begin(), labels.end(), label) -
                                        labels.begin());
    };
    std::vector<std::uint64_t> label_rank(side->list.labels.size());
    for (std::size_t l = 0; l < label_rank.size(); ++l) label_rank[l] = rank(side->list.labels[l]);
    const std::uint64_t unlabelled = rank("");
    const auto& entries = side->list.entries;
    side->key.resize(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      const std::uint32_t ns = entries[i].namespace_index;
      side->key[i] = (ns < label_rank.size() ? label_rank[ns] : unlabelled) << 32 | entries[i].id;
    }
    // A well-formed archive lists its entries in key order already.
    if (!std::is_sorted(side->key.begin(), side->key.end())) {
      side->order.resize(entries.size());
      for (std::uint32_t i = 0; i < entries.size(); ++i) side->order[i] = i;
      std::stable_sort(side->order.begin(), side->order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return side->key[x] < side->key[y];
      });
    }
  }
}

// Puts entries in the order their stored bytes lie in: a VRA's index order,
// a DAT's first blocks.
void sort_indices(const Side& side, std::vector<std::uint32_t>& indices) {
  if (side.archive->dat()) {
    const auto by_offset = [&](std::uint32_t x, std::uint32_t y) {
      return side.entry(x).stored_offset < side.entry(y).stored_offset;
    };
    if (!std::is_sorted(indices.begin(), indices.end(), by_offset)) {
      std::sort(indices.begin(), indices.end(), by_offset);
    }
    return;
  }
  if (!std::is_sorted(indices.begin(), indices.end())) std::sort(indices.begin(), indices.end());
}

// Two entries whose stored forms are alike (same archive kind, flags and
// sizes) hold the same content when their stored bytes are the same, which
// is far cheaper to learn than expanding both.
bool stored_forms_comparable(const Side& a, std::uint32_t x, const Side& b, std::uint32_t y) {
  const ArchiveEntry& ea = a.entry(x);
  const ArchiveEntry& eb = b.entry(y);
  return (a.archive->dat() != nullptr) == (b.archive->dat() != nullptr) &&
         ea.namespace_index != ArchiveEntry::kInvalidNamespace && ea.flags == eb.flags &&
         ea.stored_size == eb.stored_size && ea.size == eb.size;
}

// Hashes the stored bytes of the keys in both whose stored forms can be
// compared directly, read in the order the archives store them.
void hash_alike(const Side& a, const Side& b, unsigned threads, const ProgressCallback& report,
                StoredHashes& hashes_a, StoredHashes& hashes_b) {
  std::vector<std::uint32_t> stored_a, stored_b;
  Progress progress;
  merge_keys(
      a, b, [](std::uint32_t) {}, [](std::uint32_t) {},
      [&](std::uint32_t x, std::uint32_t y) {
        if (!stored_forms_comparable(a, x, b, y)) return;
        stored_a.push_back(x);
        stored_b.push_back(y);
        progress.bytes_total += 2 * std::uint64_t{a.entry(x).stored_size};
      });
  progress.total = stored_a.size() + stored_b.size();
  sort_indices(a, stored_a);
  sort_indices(b, stored_b);
  const diff_detail::StoredWork work[] = {{&a, &stored_a, &hashes_a}, {&b, &stored_b, &hashes_b}};
  diff_detail::hash_stored(work, threads, progress, report);
}

struct Compared {
  const Side& a;
  const Side& b;
  StoredHashes hashes_a, hashes_b;
  std::vector<Summary> summaries_a, summaries_b;

  bool same_stored(std::uint32_t x, std::uint32_t y) const {
    return hashes_a.known[x] && hashes_b.known[y] && hashes_a.hash[x] == hashes_b.hash[y] &&
           stored_forms_comparable(a, x, b, y);
  }
};

// The rest of the keys in both are compared by content.
void summarize_rest(Compared& c, unsigned threads, const DiffCallbacks& callbacks,
                    std::uint64_t& skipped) {
  std::vector<std::uint32_t> content_a, content_b;
  Progress progress;
  merge_keys(
      c.a, c.b, [](std::uint32_t) {}, [](std::uint32_t) {},
      [&](std::uint32_t x, std::uint32_t y) {
        if (c.same_stored(x, y)) return;
        content_a.push_back(x);
        content_b.push_back(y);
        progress.bytes_total += std::uint64_t{c.a.entry(x).size} + c.b.entry(y).size;
      });
  progress.total = content_a.size() + content_b.size();
  sort_indices(c.a, content_a);
  sort_indices(c.b, content_b);
  diff_detail::summarize(c.a, content_a, threads, c.summaries_a, progress, callbacks, skipped);
  diff_detail::summarize(c.b, content_b, threads, c.summaries_b, progress, callbacks, skipped);
}

// Hands out the differences in key order and counts.
void report_differences(const Compared& c, const DiffCallbacks& callbacks, DiffCounts& counts) {
  const auto hand_out = [&](Difference&& d) {
    if (callbacks.difference) callbacks.difference(d);
  };
  merge_keys(
      c.a, c.b,
      [&](std::uint32_t x) {
        hand_out({Difference::Kind::Removed, entry_key(c.a.label(x), c.a.id(x)), {}, {}, {}});
        ++counts.removed;
      },
      [&](std::uint32_t y) {
        hand_out({Difference::Kind::Added, entry_key(c.b.label(y), c.b.id(y)), {}, {}, {}});
        ++counts.added;
      },
      [&](std::uint32_t x, std::uint32_t y) {
        // Entries whose stored bytes are alike were not summarized.
        const Summary* sa = nullptr;
        const Summary* sb = nullptr;
        if (!c.same_stored(x, y)) {
          sa = &c.summaries_a[x];
          sb = &c.summaries_b[y];
          // An entry unreadable on either side was handed to skip.
          if (!sa->readable || !sb->readable) return;
        }
        Difference d{Difference::Kind::Changed, {}, {}, {}, {}};
        if (sa && (sa->size != sb->size || sa->hash != sb->hash)) d.size = {sa->size, sb->size};
        const std::uint32_t type_a = c.a.entry(x).type_code, type_b = c.b.entry(y).type_code;
        if (type_a != type_b) d.type = {type_a, type_b};
        const bool pruned_a = c.a.pruned(x), pruned_b = c.b.pruned(y);
        if (pruned_a != pruned_b) d.pruned = {pruned_a, pruned_b};
        if (!d.size && !d.type && !d.pruned) {
          ++counts.unchanged;
          return;
        }
        d.key = entry_key(c.a.label(x), c.a.id(x));
        hand_out(std::move(d));
        ++counts.changed;
      });
}

// Lists both archives at once (one after the other when no thread can be
// started); A's failure is the one returned when both fail.
DatResult<std::pair<Side, Side>> list_sides(const Archive& a, const Archive& b) {
  std::optional<DatResult<EntryList>> listed_b;
  std::exception_ptr failed_b;
  const auto list_b = [&] {
    try {
      listed_b.emplace(list_entries(b));
    } catch (...) {
      failed_b = std::current_exception();
    }
  };
  std::optional<std::jthread> listing_b = common::try_start_thread(list_b);
  auto listed_a = list_entries(a);
  if (listing_b) {
    listing_b->join();
  } else {
    list_b();
  }
  if (failed_b) std::rethrow_exception(failed_b);
  if (!listed_a) return std::unexpected(std::move(listed_a.error()));
  if (!*listed_b) return std::unexpected(std::move(listed_b->error()));
  return std::pair<Side, Side>{Side{&a, std::move(*listed_a), {}, {}},
                               Side{&b, std::move(**listed_b), {}, {}}};
}

}  // namespace

DatResult<DiffCounts> diff(const Archive& a, const Archive& b, const DiffOptions& options,
                           const DiffCallbacks& callbacks) {
  try {
    auto sides = list_sides(a, b);
    if (!sides) return std::unexpected(std::move(sides.error()));
    auto& [side_a, side_b] = *sides;
    key_entries(side_a, side_b);
    const unsigned threads = common::resolve_threads(options.threads);
    Compared compared{side_a, side_b, {}, {}, {}, {}};
    hash_alike(side_a, side_b, threads, callbacks.progress, compared.hashes_a, compared.hashes_b);
    DiffCounts counts;
    summarize_rest(compared, threads, callbacks, counts.skipped);
    report_differences(compared, callbacks, counts);
    return counts;
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::out_of_memory());
  }
}

}  // namespace vandrel::dat
