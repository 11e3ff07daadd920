// The passes of a diff that read the archives: stored bytes hashed in runs
// (a DAT's chains from windows of the file), contents hashed as they are
// expanded.

// The hash state is kept per thread rather than allocated.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

#include "diff_sides.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/dat/block_chain.hpp"

namespace vandrel::dat::diff_detail {
namespace {

// Work handed to a worker at once: at most this many entries, or about this
// many stored bytes.
constexpr std::size_t kHashBatchEntries = 4096;
constexpr std::uint64_t kHashBatchBytes = 4u << 20;
// Entries stored back to back are read together, up to this much at once:
// small enough that the bytes are still in the cache when they are hashed.
constexpr std::uint64_t kMaxRun = 256u << 10;

// A hash state per thread.
XXH3_state_t* thread_hash_state() {
  thread_local XXH3_state_t state;
  return &state;
}

// A DAT's chains (indices in the order of their first blocks) hashed from
// windows of the file read in one go; a chain that leaves its window is read
// on its own.
void hash_dat_chains(const DatDatabase& db, std::span<const std::uint32_t> indices,
                     const Side& side, StoredHashes& out, std::vector<std::byte>& window) {
  ChainWindow windows(db.file(), db.file_len(), db.header().block_size, kMaxRun, window);
  XXH3_state_t* state = thread_hash_state();
  for (const std::uint32_t i : indices) {
    const ArchiveEntry& e = side.entry(i);
    const auto offset = static_cast<std::uint32_t>(e.stored_offset);
    const bool inside = windows.follow(
        offset, e.stored_size, [&] { XXH3_64bits_reset(state); },
        [&](std::span<const std::byte> piece) {
          XXH3_64bits_update(state, piece.data(), piece.size());
        });
    if (inside) {
      out.hash[i] = XXH3_64bits_digest(state);
      out.known[i] = 1;
      continue;
    }
    // Hashed as it is read, through the chain reader's fixed buffer.
    XXH3_64bits_reset(state);
    const BlockChainReader chains(db.file(), db.header().block_size, db.file_len());
    auto read = chains.read_pieces(offset, e.stored_size, [&](std::span<const std::byte> piece) {
      XXH3_64bits_update(state, piece.data(), piece.size());
      return DatResult<void>{};
    });
    if (!read) continue;
    out.hash[i] = XXH3_64bits_digest(state);
    out.known[i] = 1;
  }
}

// The stored bytes of one entry larger than a run, hashed in pieces of a run.
bool hash_stored_in_pieces(const File& file, const ArchiveEntry& e, std::uint64_t& hash,
                           std::vector<std::byte>& buffer) {
  XXH3_state_t* state = thread_hash_state();
  XXH3_64bits_reset(state);
  for (std::uint64_t at = 0; at < e.stored_size;) {
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxRun, e.stored_size - at)));
    if (!file.read_exact_at(buffer, e.stored_offset + at)) return false;
    XXH3_64bits_update(state, buffer.data(), buffer.size());
    at += buffer.size();
  }
  hash = XXH3_64bits_digest(state);
  return true;
}

void hash_stored_batch(const Side& side, std::span<const std::uint32_t> indices,
                       StoredHashes& out, std::vector<std::byte>& buffer) {
  if (const auto* db = side.archive->dat()) {
    hash_dat_chains(*db, indices, side, out, buffer);
    return;
  }
  const File& file = side.archive->vra()->file();
  const std::uint64_t file_len = side.archive->vra()->file_len();
  std::size_t k = 0;
  while (k < indices.size()) {
    // A run of entries stored one after the other.
    const ArchiveEntry& first = side.entry(indices[k]);
    if (first.stored_offset > file_len || first.stored_size > file_len - first.stored_offset) {
      ++k;  // outside the archive: left to the content comparison to report
      continue;
    }
    if (first.stored_size > kMaxRun) {
      // Alone, read through the buffer a run at a time.
      const std::uint32_t i = indices[k];
      if (hash_stored_in_pieces(file, first, out.hash[i], buffer)) out.known[i] = 1;
      ++k;
      continue;
    }
    std::uint64_t end = first.stored_offset + first.stored_size;
    std::size_t last = k + 1;
    while (last < indices.size()) {
      const ArchiveEntry& next = side.entry(indices[last]);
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
        const ArchiveEntry& e = side.entry(indices[r]);
        out.hash[indices[r]] =
            XXH3_64bits(buffer.data() + (e.stored_offset - first.stored_offset), e.stored_size);
        out.known[indices[r]] = 1;
      }
    }
    k = last;
  }
}

void hash_stored_impl(std::span<const StoredWork> sides, unsigned threads, Progress& progress,
                      const ProgressCallback& report) {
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
             kHashBatchEntries, kHashBatchBytes)) {
      jobs.push_back({&work, range});
    }
  }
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
          progress.bytes_done += job.work->side->entry((*job.work->indices)[k]).stored_size;
        }
        progress.done += job.range.size();
        if (report) report(progress);
        return true;
      });
}


}  // namespace

void hash_stored(std::span<const StoredWork> sides, unsigned threads, Progress& progress,
                 const ProgressCallback& report) {
  hash_stored_impl(sides, threads, progress, report);
}

// The content hash of each listed entry; an entry that cannot be read is
// reported ("skip: ...") and counted.
void summarize(const Side& side, const std::vector<std::uint32_t>& indices, unsigned threads,
               std::vector<Summary>& summaries, Progress& progress, const DiffCallbacks& callbacks,
               std::uint64_t& skipped) {
  if (indices.empty()) return;
  summaries.resize(side.list.entries.size());
  const auto batches = common::batch_ranges(
      indices.size(), [&](std::size_t k) { return std::uint64_t{side.entry(indices[k]).size}; },
      kHashBatchEntries, kHashBatchBytes);
  using Failures = std::vector<std::pair<std::uint32_t, DatError>>;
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
          auto read = read_entry_pieces(*side.archive, side.entry(i),
                                        [&](std::span<const std::byte> piece) {
                                          XXH3_64bits_update(state, piece.data(), piece.size());
                                          size += piece.size();
                                          return DatResult<void>{};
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
          if (callbacks.skip) callbacks.skip(entry_key(side.label(i), side.id(i)), error);
          ++skipped;
        }
        for (std::size_t k = batch.begin; k < batch.end; ++k) {
          progress.bytes_done += side.entry(indices[k]).size;
        }
        progress.done += batch.size();
        if (callbacks.progress) callbacks.progress(progress);
        return true;
      });
}

}  // namespace vandrel::dat::diff_detail
