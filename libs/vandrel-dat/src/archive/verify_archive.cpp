#include "vandrel/dat/archive/verify_archive.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <numeric>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/dat/verify.hpp"
#include "vandrel/dat/vra/verify_vra.hpp"

namespace vandrel::dat {
namespace {

// A batch of entries handed to a worker: at most this many, or about this
// many bytes to read and expand.
constexpr std::size_t kDatBatchEntries = 4096;
constexpr std::uint64_t kDatBatchBytes = 1u << 20;
// The most of a DAT read at once for the chains of its compressed entries.
constexpr std::uint64_t kExpansionWindow = 1u << 20;

using Compressed = std::vector<std::pair<std::size_t, DatFileEntry>>;


std::string place_text(const VerifyPlace& place) {
  switch (place.kind) {
    case VerifyPlace::Kind::Header:
      return "header";
    case VerifyPlace::Kind::DirectoryNode:
      return fmt::format("directory node 0x{:08X}", place.value);
    case VerifyPlace::Kind::Entry:
      break;
  }
  return fmt::format("{:08X}", place.value);
}

// Checks one batch of compressed entries (given in the order of their first
// blocks), reading the file in windows that each hold many chains.
EntryProblems expand_batch(const File& file, std::uint32_t block_size, std::uint64_t file_len,
                           const Compressed& compressed, std::span<const std::uint32_t> order) {
  EntryProblems found;
  const BlockChainReader chains(file, block_size, file_len);
  // Kept by each thread: a window is read over, never freed.
  thread_local std::vector<std::byte> window, gathered;
  ChainWindow windows(file, file_len, block_size, kExpansionWindow, window);
  for (const std::uint32_t k : order) {
    const auto& [i, entry] = compressed[k];
    const bool inside = windows.follow(
        entry.offset, entry.size, [&] { gathered.clear(); },
        [&](std::span<const std::byte> piece) {
          gathered.insert(gathered.end(), piece.begin(), piece.end());
        });
    if (inside) {
      if (auto problem = check_compressed_content(gathered)) found.emplace_back(i, std::move(*problem));
      continue;
    }
    auto checked = check_compressed_entry(chains, entry);
    if (!checked) {
      found.emplace_back(i, checked.error().message());
    } else if (*checked) {
      found.emplace_back(i, std::move(**checked));
    }
  }
  return found;
}

// Expands the given compressed entries of a DAT on worker threads, adding
// (entry index, problem) in index order for every entry that fails.
void expand_compressed(const File& file, std::uint32_t block_size, std::uint64_t file_len,
                       const Compressed& compressed, unsigned threads, EntryProblems& problems) {
  std::vector<std::uint32_t> order(compressed.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto by_offset = [&](std::uint32_t x, std::uint32_t y) {
    return compressed[x].second.offset < compressed[y].second.offset;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_offset)) {
    std::sort(order.begin(), order.end(), by_offset);
  }
  const auto batches = common::batch_ranges(
      order.size(), [&](std::size_t k) { return std::uint64_t{compressed[order[k]].second.size}; },
      kDatBatchEntries, kDatBatchBytes);
  common::ordered_pipeline(
      std::span<const common::IndexRange>(batches), {.threads = threads},
      [](const common::IndexRange&) { return std::uint64_t{1}; },
      [&](const common::IndexRange& batch) {
        return expand_batch(file, block_size, file_len, compressed,
                            std::span(order).subspan(batch.begin, batch.size()));
      },
      [&](const common::IndexRange&, EntryProblems&& found) {
        for (auto& problem : found) problems.push_back(std::move(problem));
        return true;
      });
  // Handed out by entry, in index order.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Walks the file; compressed entries are expanded as soon as the directory
// lists them, while the chains are still being walked; only the results of
// entries whose chains prove sound are reported. Sound chains share no
// block, so their lengths add up to less than the file: a directory whose
// compressed entries claim more cannot be sound, and expanding them all
// could read the file over and over. Then only the sound ones are expanded,
// after the walk.
DatResult<DatVerifyReport> walk_and_expand(const File& file, unsigned threads,
                                           EntryProblems& expansion) {
  std::exception_ptr expansion_failed;
  std::optional<std::jthread> expander;
  auto checked = verify_dat(file, [&](const DatVerifyReport& listed) {
    Compressed compressed;
    std::uint64_t claimed = 0;
    for (std::size_t i = 0; i < listed.entries.size(); ++i) {
      if (!listed.entries[i].compressed()) continue;
      compressed.emplace_back(i, listed.entries[i]);
      claimed += listed.entries[i].size;
    }
    if (claimed > listed.file_len) return;
    // Without a thread of its own, the expansion waits for the walk.
    expander = common::try_start_thread([&file, &expansion, &expansion_failed, threads,
                                         block_size = listed.header.block_size,
                                         file_len = listed.file_len,
                                         compressed = std::move(compressed)] {
      try {
        expand_compressed(file, block_size, file_len, compressed, threads, expansion);
      } catch (...) {
        expansion_failed = std::current_exception();
      }
    });
  });
  const bool expanded_early = expander.has_value();
  if (expander) expander->join();
  if (expansion_failed) std::rethrow_exception(expansion_failed);
  if (!checked || expanded_early) return checked;
  Compressed sound;
  for (std::size_t i = 0; i < checked->entries.size(); ++i) {
    if (checked->needs_expansion_check[i]) sound.emplace_back(i, checked->entries[i]);
  }
  expand_compressed(file, checked->header.block_size, checked->file_len, sound, threads, expansion);
  return checked;
}

DatResult<VerifySummary> verify_dat_file(const std::filesystem::path& path, unsigned threads,
                                         const VerifyCallbacks& callbacks) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(DatError::path_error(path, file.error()));
  EntryProblems expansion;
  auto checked = walk_and_expand(*file, threads, expansion);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const DatVerifyReport& report = *checked;

  Progress progress{.total = report.entries.size()};
  for (const auto& entry : report.entries) progress.bytes_total += entry.size;
  std::uint64_t count = 0;
  const auto problem = [&](std::string_view where, std::string_view what) {
    ++count;
    if (callbacks.problem) callbacks.problem(where, what);
  };
  for (const auto& p : report.leading) problem(place_text(p.place), p.what);
  ProblemQueue chain_problems(report.entry_problems);
  ProblemQueue expansion_problems(expansion);
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    std::string where;  // named on the entry's first problem
    const auto entry_problem = [&](const std::string& what) {
      if (where.empty()) where = fmt::format("{:08X}", report.entries[i].id);
      problem(where, what);
    };
    chain_problems.take(i, entry_problem);
    // An entry whose chain is damaged was expanded in vain: its chain
    // problem says what is wrong.
    expansion_problems.take(i, [&](const std::string& what) {
      if (report.needs_expansion_check[i]) entry_problem(what);
    });
    progress.bytes_done += report.entries[i].size;
    progress.done = i + 1;
    if (i % 4096 == 0 && callbacks.progress) callbacks.progress(progress);
  }
  for (const auto& p : report.trailing) problem(place_text(p.place), p.what);
  return VerifySummary{report.entries.size(), count};
}

}  // namespace

DatResult<VerifySummary> verify_archive(const std::filesystem::path& path,
                                        const VerifyOptions& options,
                                        const VerifyCallbacks& callbacks) {
  try {
    auto located = Archive::locate(path);
    if (!located) return std::unexpected(std::move(located.error()));
    const unsigned threads = common::resolve_threads(options.threads);
    // A DAT file is walked from its header, so damage that keeps it from
    // opening as an archive is reported as problems.
    if (located->is_dat) return verify_dat_file(located->path, threads, callbacks);
    auto archive = Archive::open(located->path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    VerifyOptions chosen = options;
    chosen.threads = threads;
    return verify_vra(*archive, chosen, callbacks);
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::out_of_memory());
  }
}

}  // namespace vandrel::dat
