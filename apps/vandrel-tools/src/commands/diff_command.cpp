// diff: two archives (DAT or VRA, in any mix) compared entry by entry.
//
// An entry's key is its namespace label (a DAT's dataset label) and its id,
// printed "{label}:{ID:08X}" ("{ID:08X}" for a DAT without a label). Contents
// are compared as export writes them, by size and a 64-bit XXH3 hash. An
// entry in both is changed when its content, its type code or its pruned bit
// differs (a DAT entry's type code is its dataset's rule, as the entry walk
// gives it; a DAT entry is never pruned): one line for each of these, in that
// order, "~ {key} ({} -> {} bytes)", "~ {key} (type {:X} -> {:X})",
// "~ {key} (pruned {} -> {})", and the entry counts once. Lines come in key
// order (label bytes, then id); the run ends like cmp: status 0 when nothing
// differs, 1 when something does.
//
// Two archives of one kind mostly store an unchanged entry the same way, so
// entries whose stored forms are alike (flags and sizes) are first compared
// by a hash of their stored bytes, read in long runs; only the rest are
// expanded. An entry found only in one archive is not read at all. Damage
// stored alike in both archives therefore goes unseen here: that is what
// verify is for.

// The hash state is kept per thread rather than allocated.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/vra/vra_format.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/tools/progress_line.hpp"

namespace vandrel::tools {
namespace {

// Work handed to a worker at once: at most this many entries, or about this
// many stored bytes.
constexpr std::size_t kBatchEntries = 4096;
constexpr std::uint64_t kBatchBytes = 4u << 20;
// Entries stored back to back are read together, up to this much at once:
// small enough that the bytes are still in the cache when they are hashed.
constexpr std::uint64_t kMaxRun = 256u << 10;

struct Summary {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  bool readable = false;
};

struct Side {
  dat::Archive provider;
  dat::EntryList list;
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
  const dat::ArchiveEntry& entry(std::uint32_t i) const { return list.entries[i]; }
  // Only a VRA entry can be pruned; a DAT's flags mean other things.
  bool pruned(std::uint32_t i) const {
    return provider.vra() != nullptr && (list.entries[i].flags & dat::kVraFlagPruned) != 0;
  }
};

std::expected<Side, Report> open_side(const Path& path) {
  auto provider = dat::Archive::open(path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto list = dat::list_entries(*provider);
  if (!list) return std::unexpected(Report(list.error()));
  return Side{std::move(*provider), std::move(*list), {}, {}};
}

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
  if (side.provider.dat()) {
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

// Two entries whose stored forms are alike (same archive kind, flags and
// sizes) hold the same content when their stored bytes are the same, which
// is far cheaper to learn than expanding both.
bool stored_forms_comparable(const Side& a, std::uint32_t x, const Side& b, std::uint32_t y) {
  const dat::ArchiveEntry& ea = a.entry(x);
  const dat::ArchiveEntry& eb = b.entry(y);
  return (a.provider.dat() != nullptr) == (b.provider.dat() != nullptr) &&
         ea.namespace_index != dat::ArchiveEntry::kInvalidNamespace && ea.flags == eb.flags &&
         ea.stored_size == eb.stored_size && ea.size == eb.size;
}

// The hash of each listed entry's stored bytes (indices in storage order), or no
// hash where they cannot be read; the entry's content is compared then.
struct StoredHashes {
  std::vector<std::uint64_t> hash;  // per entry of the side
  std::vector<std::uint8_t> known;  // per entry: 1 when hash holds it
};

// A hash state per thread.
XXH3_state_t* thread_hash_state() {
  thread_local XXH3_state_t state;
  return &state;
}

// A DAT's chains (indices in the order of their first blocks) hashed from
// windows of the file read in one go; a chain that leaves its window is read
// on its own.
void hash_dat_chains(const dat::DatDatabase& db, std::span<const std::uint32_t> indices,
                     const Side& side, StoredHashes& out, std::vector<std::byte>& window) {
  const std::uint64_t file_len = db.file_len();
  const std::uint32_t block_size = db.header().block_size;
  std::uint64_t window_start = 0;
  window.clear();
  XXH3_state_t* state = thread_hash_state();
  for (const std::uint32_t i : indices) {
    const dat::ArchiveEntry& e = side.entry(i);
    const auto offset = static_cast<std::uint32_t>(e.stored_offset);
    const auto follow = [&] {
      XXH3_64bits_reset(state);
      return dat::follow_chain_in(window, window_start, block_size, offset, e.stored_size,
                                  [&](std::span<const std::byte> piece) {
                                    XXH3_64bits_update(state, piece.data(), piece.size());
                                  });
    };
    bool inside = follow();
    if (!inside && offset < file_len) {
      // A new window from this chain's first block on.
      window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxRun, file_len - offset)));
      window_start = offset;
      if (!db.file().read_exact_at(window, offset)) window.clear();
      inside = follow();
    }
    if (inside) {
      out.hash[i] = XXH3_64bits_digest(state);
      out.known[i] = 1;
      continue;
    }
    auto stored = db.read_file_data(offset, e.stored_size);
    if (!stored) continue;
    out.hash[i] = XXH3_64bits(stored->data(), stored->size());
    out.known[i] = 1;
  }
}

void hash_stored_batch(const Side& side, std::span<const std::uint32_t> indices,
                       StoredHashes& out, std::vector<std::byte>& buffer) {
  if (const auto* db = side.provider.dat()) {
    hash_dat_chains(*db, indices, side, out, buffer);
    return;
  }
  const dat::File& file = side.provider.vra()->file();
  const std::uint64_t file_len = side.provider.vra()->file_len();
  std::size_t k = 0;
  while (k < indices.size()) {
    // A run of entries stored one after the other.
    const dat::ArchiveEntry& first = side.entry(indices[k]);
    if (first.stored_offset > file_len || first.stored_size > file_len - first.stored_offset) {
      ++k;  // outside the archive: left to the content comparison to report
      continue;
    }
    std::uint64_t end = first.stored_offset + first.stored_size;
    std::size_t last = k + 1;
    while (last < indices.size()) {
      const dat::ArchiveEntry& next = side.entry(indices[last]);
      if (next.stored_offset != end || end - first.stored_offset + next.stored_size > kMaxRun ||
          next.stored_size > file_len - end) {
        break;
      }
      end += next.stored_size;
      ++last;
    }
    buffer.resize(static_cast<std::size_t>(end - first.stored_offset));
    if (file.read_exact_at(buffer, first.stored_offset)) {
      for (std::size_t r = k; r < last; ++r) {
        const dat::ArchiveEntry& e = side.entry(indices[r]);
        out.hash[indices[r]] =
            XXH3_64bits(buffer.data() + (e.stored_offset - first.stored_offset), e.stored_size);
        out.known[indices[r]] = 1;
      }
    }
    k = last;
  }
}

// Hashes the listed entries of every side in one pipeline, so that both
// sides keep the workers busy.
struct StoredWork {
  const Side* side;
  const std::vector<std::uint32_t>* indices;  // in storage order
  StoredHashes* out;
};

void hash_stored(std::span<const StoredWork> sides, unsigned threads, ProgressLine& progress) {
  struct Job {
    const StoredWork* work;
    common::IndexRange range;
  };
  std::vector<Job> jobs;
  for (const StoredWork& work : sides) {
    const Side& side = *work.side;
    const auto& indices = *work.indices;
    work.out->hash.resize(side.list.entries.size());
    work.out->known.assign(side.list.entries.size(), 0);
    for (const common::IndexRange& range : common::batch_ranges(
             indices.size(),
             [&](std::size_t k) { return std::uint64_t{side.entry(indices[k]).stored_size}; },
             kBatchEntries, kBatchBytes)) {
      jobs.push_back({&work, range});
    }
  }
  std::uint64_t done = 0, bytes_done = 0;
  common::ordered_pipeline(
      std::span<const Job>(jobs), {.threads = threads},
      [](const Job&) { return std::uint64_t{1}; },
      [&](const Job& job) {
        // Each job writes only its own entries' slots.
        thread_local std::vector<std::byte> buffer;
        hash_stored_batch(*job.work->side,
                          std::span(*job.work->indices).subspan(job.range.begin, job.range.size()),
                          *job.work->out, buffer);
        if (buffer.capacity() > kMaxRun) std::vector<std::byte>().swap(buffer);
        return 0;
      },
      [&](const Job& job, int&&) {
        for (std::size_t k = job.range.begin; k < job.range.end; ++k) {
          bytes_done += job.work->side->entry((*job.work->indices)[k]).stored_size;
        }
        done += job.range.size();
        progress.update(done, bytes_done);
        return true;
      });
}


// The content hash of each listed entry; an entry that cannot be read is
// reported ("skip: ...") and counted.
void summarize(const Side& side, const std::vector<std::uint32_t>& indices, unsigned threads,
               std::vector<Summary>& summaries, ProgressLine& progress, std::uint64_t& done,
               std::uint64_t& bytes_done, std::uint64_t& skipped) {
  if (indices.empty()) return;
  summaries.resize(side.list.entries.size());
  const auto batches = common::batch_ranges(
      indices.size(), [&](std::size_t k) { return std::uint64_t{side.entry(indices[k]).size}; },
      kBatchEntries, kBatchBytes);
  using Failures = std::vector<std::pair<std::uint32_t, dat::DatError>>;
  common::ordered_pipeline(
      std::span<const common::IndexRange>(batches), {.threads = threads},
      [](const common::IndexRange&) { return std::uint64_t{1}; },
      [&](const common::IndexRange& batch) {
        Failures failures;
        for (std::size_t k = batch.begin; k < batch.end; ++k) {
          const std::uint32_t i = indices[k];
          // Hashed as it is read, through a fixed buffer, however large the
          // entry says it is.
          XXH3_state_t* state = thread_hash_state();
          XXH3_64bits_reset(state);
          std::uint64_t size = 0;
          auto read = dat::read_entry_pieces(side.provider, side.entry(i),
                                        [&](std::span<const std::byte> piece) {
                                          XXH3_64bits_update(state, piece.data(), piece.size());
                                          size += piece.size();
                                          return dat::DatResult<void>{};
                                        });
          if (!read) {
            failures.emplace_back(i, std::move(read.error()));
            continue;
          }
          summaries[i] = {XXH3_64bits_digest(state), size, true};
        }
        return failures;
      },
      [&](const common::IndexRange& batch, Failures&& failures) {
        for (const auto& [i, error] : failures) {
          progress.erase();
          print_error("skip: {}: {}\n", dat::entry_key(side.label(i), side.id(i)), error.message());
          ++skipped;
        }
        for (std::size_t k = batch.begin; k < batch.end; ++k) {
          bytes_done += side.entry(indices[k]).size;
        }
        done += batch.size();
        progress.update(done, bytes_done);
        return true;
      });
}

}  // namespace

CommandResult run_diff(const Diff& args) {
  // The two archives are opened and listed at once (one after the other when
  // no thread can be started); A's failure is the one reported when both fail.
  std::optional<std::expected<Side, Report>> opened_b;
  std::exception_ptr failed_b;
  const auto open_b = [&] {
    try {
      opened_b.emplace(open_side(args.b));
    } catch (...) {
      failed_b = std::current_exception();
    }
  };
  std::optional<std::jthread> opening_b = common::try_start_thread(open_b);
  auto a = open_side(args.a);
  if (opening_b) {
    opening_b->join();
  } else {
    open_b();
  }
  if (failed_b) std::rethrow_exception(failed_b);
  if (!a) return std::unexpected(std::move(a.error()));
  auto& b = *opened_b;
  if (!b) return std::unexpected(std::move(b.error()));
  key_entries(*a, *b);
  const unsigned threads = common::online_cpus();

  // Keys in both archives whose stored forms can be compared directly.
  std::vector<std::uint32_t> stored_a, stored_b;
  std::uint64_t stored_bytes = 0;
  merge_keys(
      *a, *b, [](std::uint32_t) {}, [](std::uint32_t) {},
      [&](std::uint32_t x, std::uint32_t y) {
        if (!stored_forms_comparable(*a, x, *b, y)) return;
        stored_a.push_back(x);
        stored_b.push_back(y);
        stored_bytes += 2 * std::uint64_t{a->entry(x).stored_size};
      });
  // Read in the order the archives store them.
  sort_indices(*a, stored_a);
  sort_indices(*b, stored_b);
  StoredHashes hashes_a, hashes_b;
  {
    ProgressLine progress(stored_a.size() + stored_b.size(), stored_bytes);
    const StoredWork work[] = {{&*a, &stored_a, &hashes_a}, {&*b, &stored_b, &hashes_b}};
    hash_stored(work, threads, progress);
    progress.erase();
  }
  const auto same_stored = [&](std::uint32_t x, std::uint32_t y) {
    return hashes_a.known[x] && hashes_b.known[y] && hashes_a.hash[x] == hashes_b.hash[y] &&
           stored_forms_comparable(*a, x, *b, y);
  };

  // The rest of the keys in both are compared by content.
  std::vector<std::uint32_t> content_a, content_b;
  std::uint64_t content_bytes = 0;
  merge_keys(
      *a, *b, [](std::uint32_t) {}, [](std::uint32_t) {},
      [&](std::uint32_t x, std::uint32_t y) {
        if (same_stored(x, y)) return;
        content_a.push_back(x);
        content_b.push_back(y);
        content_bytes += std::uint64_t{a->entry(x).size} + b->entry(y).size;
      });
  sort_indices(*a, content_a);
  sort_indices(*b, content_b);
  std::vector<Summary> summaries_a, summaries_b;
  std::uint64_t skipped = 0;
  {
    std::uint64_t done = 0, bytes_done = 0;
    ProgressLine progress(content_a.size() + content_b.size(), content_bytes);
    summarize(*a, content_a, threads, summaries_a, progress, done, bytes_done, skipped);
    summarize(*b, content_b, threads, summaries_b, progress, done, bytes_done, skipped);
    progress.erase();
  }

  std::uint64_t added = 0, removed = 0, changed = 0, unchanged = 0;
  merge_keys(
      *a, *b,
      [&](std::uint32_t x) {
        print_out("- {}\n", dat::entry_key(a->label(x), a->id(x)));
        ++removed;
      },
      [&](std::uint32_t y) {
        print_out("+ {}\n", dat::entry_key(b->label(y), b->id(y)));
        ++added;
      },
      [&](std::uint32_t x, std::uint32_t y) {
        // Entries whose stored bytes are alike were not summarized.
        const Summary* sa = nullptr;
        const Summary* sb = nullptr;
        if (!same_stored(x, y)) {
          sa = &summaries_a[x];
          sb = &summaries_b[y];
          // An entry unreadable on either side was reported as skipped.
          if (!sa->readable || !sb->readable) return;
        }
        const bool same_content = !sa || (sa->size == sb->size && sa->hash == sb->hash);
        const std::uint32_t type_a = a->entry(x).type_code, type_b = b->entry(y).type_code;
        const bool pruned_a = a->pruned(x), pruned_b = b->pruned(y);
        if (same_content && type_a == type_b && pruned_a == pruned_b) {
          ++unchanged;
          return;
        }
        const std::string key = dat::entry_key(a->label(x), a->id(x));
        if (!same_content) print_out("~ {} ({} -> {} bytes)\n", key, sa->size, sb->size);
        if (type_a != type_b) print_out("~ {} (type {:X} -> {:X})\n", key, type_a, type_b);
        if (pruned_a != pruned_b) print_out("~ {} (pruned {} -> {})\n", key, pruned_a, pruned_b);
        ++changed;
      });
  print_out("{} added, {} removed, {} changed, {} unchanged\n", added, removed, changed,
            unchanged);
  if (skipped != 0) {
    return std::unexpected(Report(fmt::format("entries that could not be read: {}", skipped)));
  }
  if (added + removed + changed != 0) return std::unexpected(Report::silent());
  return {};
}

}  // namespace vandrel::tools
