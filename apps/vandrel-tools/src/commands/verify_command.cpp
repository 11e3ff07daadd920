// verify: reads and checks a whole archive, one line per problem found.
//
// A DAT file is checked by the library's walk (header, directory, chains,
// free list); its compressed entries are expanded on the worker threads. A
// VRA archive must open (the reader checks its header and namespace
// metadata); then every index entry is checked against its span, its
// neighbours, the data region and the other entries' data, and every stored
// zstd frame is expanded.

#include <algorithm>
#include <numeric>
#include <exception>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/dat/verify.hpp"
#include "vandrel/dat/vra/vra_format.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/tools/progress_line.hpp"

namespace vandrel::tools {
namespace {

constexpr std::uint8_t kKnownVraFlags = dat::kVraFlagCompressed | dat::kVraFlagPruned;

// A batch of entries handed to a worker: at most this many, or about this
// many bytes to read and expand.
constexpr std::size_t kBatchEntries = 4096;
constexpr std::uint64_t kBatchBytes = 1u << 20;
// The most of a DAT read at once for the chains of its compressed entries.
constexpr std::uint64_t kExpansionWindow = 1u << 20;

// Counts and prints problems, keeping the progress line out of the way.
class ProblemPrinter {
 public:
  explicit ProblemPrinter(ProgressLine& progress) : progress_(progress) {}
  void print(std::string_view where, std::string_view what) {
    progress_.erase();
    print_out("{}: {}\n", where, what);
    ++count_;
  }
  std::uint64_t count() const { return count_; }

 private:
  ProgressLine& progress_;
  std::uint64_t count_ = 0;
};

using EntryProblems = std::vector<std::pair<std::size_t, std::string>>;  // (entry index, problem)

// Problems found for entries, in entry order, handed out entry by entry.
class ProblemQueue {
 public:
  explicit ProblemQueue(const EntryProblems& problems) : problems_(problems) {}
  // Calls take(text) for each problem of entry i; entries come in order.
  template <class Take>
  void take(std::size_t i, Take&& take) {
    for (; next_ < problems_.size() && problems_[next_].first == i; ++next_) {
      take(problems_[next_].second);
    }
  }

 private:
  const EntryProblems& problems_;
  std::size_t next_ = 0;
};

CommandResult finish(std::uint64_t entries, std::uint64_t problems) {
  if (problems == 0) {
    print_out("Verified {} entries: no problems found\n", entries);
    return {};
  }
  print_out("Verified {} entries: {} problems found\n", entries, problems);
  return std::unexpected(Report::silent());
}

std::string place_text(const dat::VerifyPlace& place) {
  switch (place.kind) {
    case dat::VerifyPlace::Kind::Header:
      return "header";
    case dat::VerifyPlace::Kind::DirectoryNode:
      return fmt::format("directory node 0x{:08X}", place.value);
    case dat::VerifyPlace::Kind::Entry:
      break;
  }
  return fmt::format("{:08X}", place.value);
}

// Expands the given compressed entries of a DAT on worker threads, adding
// (entry index, problem) in index order for every entry that fails.
void expand_compressed(const dat::File& file, std::uint32_t block_size, std::uint64_t file_len,
                       const std::vector<std::pair<std::size_t, dat::DatFileEntry>>& compressed,
                       unsigned threads, EntryProblems& problems) {
  // In the order of their first blocks: a worker reads the file in windows,
  // each holding many chains, rather than chain by chain.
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
      kBatchEntries, kBatchBytes);
  common::ordered_pipeline(
      std::span<const common::IndexRange>(batches), {.threads = threads},
      [](const common::IndexRange&) { return std::uint64_t{1}; },
      [&](const common::IndexRange& batch) {
        EntryProblems found;
        const dat::BlockChainReader chains(file, block_size, file_len);
        // Kept by each thread: a window is read over, never cleared.
        thread_local std::vector<std::byte> window, gathered;
        std::uint64_t window_start = 0;
        window.clear();
        for (std::size_t k = batch.begin; k < batch.end; ++k) {
          const auto& [i, entry] = compressed[order[k]];
          const auto gather = [&] {
            gathered.clear();
            return dat::follow_chain_in(window, window_start, block_size, entry.offset, entry.size,
                                        [&](std::span<const std::byte> piece) {
                                          gathered.insert(gathered.end(), piece.begin(), piece.end());
                                        });
          };
          bool inside = gather();
          if (!inside && entry.offset < file_len) {
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>(kExpansionWindow, file_len - entry.offset));
            // Grown once to its full size; a shorter window is a view of it.
            if (window.capacity() < kExpansionWindow) window.reserve(kExpansionWindow);
            window.resize(size);
            window_start = entry.offset;
            if (!file.read_exact_at(window, window_start)) window.clear();
            inside = gather();
          }
          if (inside) {
            if (auto problem = dat::check_compressed_content(gathered)) {
              found.emplace_back(i, std::move(*problem));
            }
            continue;
          }
          auto checked = dat::check_compressed_entry(chains, entry);
          if (!checked) {
            found.emplace_back(i, checked.error().message());
          } else if (*checked) {
            found.emplace_back(i, std::move(**checked));
          }
        }
        return found;
      },
      [&](const common::IndexRange&, EntryProblems&& found) {
        for (auto& problem : found) problems.push_back(std::move(problem));
        return true;
      });
  // Handed out by entry, in index order.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

CommandResult verify_dat_file(const Path& path, unsigned threads) {
  auto file = dat::File::open_read(path);
  if (!file) return std::unexpected(Report(dat::DatError::path_error(path, file.error())));
  // Compressed entries are expanded as soon as the directory lists them,
  // while the chains are still being walked; only the results of entries
  // whose chains prove sound are reported. Sound chains share no block, so
  // their lengths add up to less than the file: a directory whose compressed
  // entries claim more cannot be sound, and expanding them all could read the
  // file over and over. Then only the sound ones are expanded, after the walk.
  EntryProblems expansion;
  std::exception_ptr expansion_failed;
  std::optional<std::jthread> expander;
  auto checked = dat::verify_dat(*file, [&](const dat::DatVerifyReport& listed) {
    std::vector<std::pair<std::size_t, dat::DatFileEntry>> compressed;
    std::uint64_t claimed = 0;
    for (std::size_t i = 0; i < listed.entries.size(); ++i) {
      if (!listed.entries[i].compressed()) continue;
      compressed.emplace_back(i, listed.entries[i]);
      claimed += listed.entries[i].size;
    }
    if (claimed > listed.file_len) return;
    // Without a thread of its own, the expansion waits for the walk.
    expander = common::try_start_thread([&file, &expansion, &expansion_failed, threads,
                                 block_size = listed.header.block_size, file_len = listed.file_len,
                                 compressed = std::move(compressed)] {
      try {
        expand_compressed(*file, block_size, file_len, compressed, threads, expansion);
      } catch (...) {
        expansion_failed = std::current_exception();
      }
    });
  });
  const bool expanded_early = expander.has_value();
  if (expander) expander->join();
  if (expansion_failed) std::rethrow_exception(expansion_failed);
  if (!checked) return std::unexpected(Report(checked.error()));
  if (!expanded_early) {
    std::vector<std::pair<std::size_t, dat::DatFileEntry>> sound;
    for (std::size_t i = 0; i < checked->entries.size(); ++i) {
      if (checked->needs_expansion_check[i]) sound.emplace_back(i, checked->entries[i]);
    }
    expand_compressed(*file, checked->header.block_size, checked->file_len, sound, threads,
                      expansion);
  }
  const dat::DatVerifyReport& report = *checked;

  std::uint64_t total_bytes = 0;
  for (const auto& entry : report.entries) total_bytes += entry.size;
  ProgressLine progress(report.entries.size(), total_bytes);
  ProblemPrinter printer(progress);
  for (const auto& problem : report.leading) printer.print(place_text(problem.place), problem.what);

  ProblemQueue chain_problems(report.entry_problems);
  ProblemQueue expansion_problems(expansion);
  std::uint64_t bytes_done = 0;
  for (std::size_t i = 0; i < report.entries.size(); ++i) {
    std::string where;  // named on the entry's first problem
    const auto print = [&](const std::string& what) {
      if (where.empty()) where = fmt::format("{:08X}", report.entries[i].id);
      printer.print(where, what);
    };
    chain_problems.take(i, print);
    // An entry whose chain is damaged was expanded in vain: its chain
    // problem says what is wrong.
    expansion_problems.take(i, [&](const std::string& what) {
      if (report.needs_expansion_check[i]) print(what);
    });
    bytes_done += report.entries[i].size;
    if (i % 4096 == 0) progress.update(i + 1, bytes_done);
  }
  for (const auto& problem : report.trailing) printer.print(place_text(problem.place), problem.what);
  progress.erase();
  return finish(report.entries.size(), printer.count());
}

CommandResult verify_vra_file(const Path& path, const std::optional<std::string>& namespace_label,
                              unsigned threads) {
  auto opened = dat::Archive::open(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& provider = *opened;
  const dat::VraReader& reader = *provider.vra();
  auto listed = dat::list_entries(provider);
  if (!listed) return std::unexpected(Report(listed.error()));
  const dat::EntryList& list = *listed;

  // The index range to check: the whole index, or the named namespace's span.
  std::size_t begin = 0;
  std::size_t end = list.entries.size();
  if (namespace_label) {
    if (const dat::NamespaceChoice ns(namespace_label); !ns.parsed()) {
      return std::unexpected(Report(ns.parsed().error()));
    }
    const auto& spans = reader.namespace_spans();
    const auto span = std::find_if(spans.begin(), spans.end(), [&](const auto& s) {
      return s.namespace_id.as_str() == *namespace_label;
    });
    if (span == spans.end()) {
      return std::unexpected(
          Report(fmt::format("Namespace {} is not in the archive", *namespace_label)));
    }
    begin = span->start_index;
    end = std::size_t{span->start_index} + span->entry_count;
  }

  // Checks that need no content, as (index, problem), in index order.
  EntryProblems problems;
  const std::uint64_t data_begin = dat::kVraHeaderSize;
  const std::uint64_t data_end = reader.header().index_offset - reader.header().metadata_size;
  std::vector<bool> readable(list.entries.size(), false);
  struct Range {
    std::uint64_t offset, end;
    std::size_t index;
  };
  std::vector<Range> ranges;
  std::size_t span_at = 0;
  const auto& spans = reader.namespace_spans();
  for (std::size_t i = begin; i < end; ++i) {
    const dat::ArchiveEntry& entry = list.entries[i];
    while (span_at < spans.size() &&
           i >= std::size_t{spans[span_at].start_index} + spans[span_at].entry_count) {
      ++span_at;
    }
    const std::string_view label = list.label(entry);
    if (entry.namespace_index == dat::ArchiveEntry::kInvalidNamespace) {
      problems.emplace_back(i, "the namespace field is not a valid label");
    } else if (span_at < spans.size() && label != spans[span_at].namespace_id.as_str()) {
      problems.emplace_back(i, fmt::format("lies in the span of namespace {}",
                                           spans[span_at].namespace_id.as_str()));
    }
    if (i > begin) {
      const dat::ArchiveEntry& before = list.entries[i - 1];
      const std::string_view before_label = list.label(before);
      const int order = label.compare(before_label);
      if (order == 0 && entry.id == before.id) {
        problems.emplace_back(i, "occurs twice in the index");
      } else if (order < 0 || (order == 0 && entry.id < before.id)) {
        problems.emplace_back(i, fmt::format("is out of index order (after {})",
                                             dat::entry_key(before_label, before.id)));
      }
    }
    if ((entry.flags & ~std::uint32_t{kKnownVraFlags}) != 0) {
      problems.emplace_back(i, fmt::format("unknown flag bits 0x{:02X}",
                                           entry.flags & ~std::uint32_t{kKnownVraFlags}));
    }
    const std::uint64_t stored_end = entry.stored_offset + entry.stored_size;
    const bool inside = entry.stored_offset >= data_begin && stored_end >= entry.stored_offset &&
                        stored_end <= data_end;
    if (!inside) {
      problems.emplace_back(
          i, fmt::format("data at {}..{} lies outside the data region {}..{}", entry.stored_offset,
                         stored_end, data_begin, data_end));
    } else if (entry.stored_size != 0) {
      ranges.push_back({entry.stored_offset, stored_end, i});
    }
    if (!entry.compressed() && entry.stored_size != entry.size) {
      problems.emplace_back(i, fmt::format("stored size {} differs from size {} of an "
                                           "uncompressed entry",
                                           entry.stored_size, entry.size));
    }
    readable[i] = inside && entry.compressed() &&
                  entry.namespace_index != dat::ArchiveEntry::kInvalidNamespace;
  }
  // Overlaps: each range against the furthest-reaching range before it.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });
  std::optional<Range> reach;
  for (const Range& range : ranges) {
    if (reach && range.offset < reach->end) {
      const dat::ArchiveEntry& other = list.entries[reach->index];
      problems.emplace_back(range.index, fmt::format("data overlaps that of {}",
                                                     dat::entry_key(list.label(other), other.id)));
    }
    if (!reach || range.end > reach->end) reach = range;
  }
  std::stable_sort(problems.begin(), problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const std::span<const dat::ArchiveEntry> checked(list.entries.data() + begin, end - begin);
  std::uint64_t total_bytes = 0;
  for (const auto& entry : checked) total_bytes += entry.size;
  ProgressLine progress(checked.size(), total_bytes);
  ProblemPrinter printer(progress);
  const auto batches = common::batch_ranges(
      checked.size(),
      [&](std::size_t k) { return readable[begin + k] ? std::uint64_t{checked[k].size} : 0; },
      kBatchEntries, kBatchBytes);
  ProblemQueue index_problems(problems);
  std::uint64_t bytes_done = 0;
  common::ordered_pipeline(
      std::span<const common::IndexRange>(batches), {.threads = threads},
      [](const common::IndexRange&) { return std::uint64_t{1}; },
      [&](const common::IndexRange& batch) {
        EntryProblems found;
        for (std::size_t i = begin + batch.begin; i < begin + batch.end; ++i) {
          if (!readable[i]) continue;
          // Expanded through a fixed buffer: nothing is kept but the verdict.
          auto read = dat::read_entry_pieces(provider, list.entries[i], [](std::span<const std::byte>) {
            return dat::DatResult<void>{};
          });
          if (!read) found.emplace_back(i, read.error().message());
        }
        return found;
      },
      [&](const common::IndexRange& batch, EntryProblems&& found) {
        ProblemQueue read_problems(found);
        for (std::size_t i = begin + batch.begin; i < begin + batch.end; ++i) {
          const dat::ArchiveEntry& entry = list.entries[i];
          std::string where;  // named on the entry's first problem
          const auto print = [&](const std::string& what) {
            if (where.empty()) where = dat::entry_key(list.label(entry), entry.id);
            printer.print(where, what);
          };
          index_problems.take(i, print);
          read_problems.take(i, print);
          bytes_done += entry.size;
        }
        progress.update(batch.end, bytes_done);
        return true;
      });
  progress.erase();
  return finish(checked.size(), printer.count());
}

}  // namespace

CommandResult run_verify(const Verify& args) {
  const unsigned threads = args.threads != 0 ? args.threads : common::online_cpus();
  auto located = dat::Archive::locate(args.path);
  if (!located) return std::unexpected(std::move(located.error()));
  // A DAT file is walked from its header, so damage that keeps it from
  // opening as an archive is reported as problems.
  if (located->is_dat) return verify_dat_file(located->path, threads);
  return verify_vra_file(located->path, args.namespace_label, threads);
}

}  // namespace vandrel::tools
