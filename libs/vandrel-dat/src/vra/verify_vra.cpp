/*
 * Verifies a VRA archive over the whole index or one namespace's span. check_vra_index walks the
 * entries in index order. It reports bad labels, misordered or repeated keys, unknown flags,
 * out-of-bounds data, size mismatches and overlapping data, and marks which compressed entries can
 * be expanded. expand_and_report expands those entries in batches on worker threads, then walks
 * each batch by index, reporting each entry's index problems before its expansion failures.
 * verify_vra ties these steps together.
 */
#include "vandrel/dat/vra/verify_vra.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/vra/vra_format.hpp"

namespace vandrel::dat {
namespace {

// Any flag bit outside these two is reported for its entry.
constexpr std::uint8_t kKnownVraFlags = kVraFlagCompressed | kVraFlagPruned;

// A batch of entries handed to a worker: at most this many, or about this
// many bytes to expand.
constexpr std::size_t kVraBatchEntries = 4096;
// 1 MiB.
constexpr std::uint64_t kVraBatchBytes = 1u << 20;



// An entry's data range [offset, end) in the file, with the entry's index, for the overlap sweep.
struct Range {
  std::uint64_t offset, end;
  std::size_t index;
};

// The checks of entry i against its label, its neighbour and its own fields.
void check_entry(const VraReader& reader, const EntryList& list, std::size_t i, std::size_t begin,
                 std::size_t& span_at, VraIndexCheck& out, std::vector<Range>& ranges) {
  const auto& spans = reader.namespace_spans();
  const std::uint64_t data_begin = kVraHeaderSize;
  // The data region runs from the end of the header up to index_offset minus metadata_size.
  const std::uint64_t data_end = reader.header().index_offset - reader.header().metadata_size;
  auto& problems = out.problems;
  const ArchiveEntry& entry = list.entries[i];
  // span_at is carried between calls and only moves forward, so callers must visit i in increasing
  // order.
  while (span_at < spans.size() &&
         i >= std::size_t{spans[span_at].start_index} + spans[span_at].entry_count) {
    ++span_at;
  }
  const std::string_view label = list.label(entry);
  // An entry whose namespace field did not parse is reported as such and not compared with its
  // span's label.
  if (entry.namespace_index == ArchiveEntry::kInvalidNamespace) {
    problems.emplace_back(i, "the namespace field is not a valid label");
  } else if (span_at < spans.size() && label != spans[span_at].namespace_id.as_str()) {
    problems.emplace_back(
        i, fmt::format("lies in the span of namespace {}", spans[span_at].namespace_id.as_str()));
  }
  // Only the previous entry is compared, never one before begin, so a check limited to a namespace
  // stays inside its span. Entries sort by label bytes, then id: equal label and id is a
  // duplicate; a smaller label, or the same label with a smaller id, is out of order.
  if (i > begin) {
    const ArchiveEntry& before = list.entries[i - 1];
    const std::string_view before_label = list.label(before);
    const int order = label.compare(before_label);
    if (order == 0 && entry.id == before.id) {
      problems.emplace_back(i, "occurs twice in the index");
    } else if (order < 0 || (order == 0 && entry.id < before.id)) {
      problems.emplace_back(i, fmt::format("is out of index order (after {})",
                                           entry_key(before_label, before.id)));
    }
  }
  if ((entry.flags & ~std::uint32_t{kKnownVraFlags}) != 0) {
    problems.emplace_back(
        i, fmt::format("unknown flag bits 0x{:02X}", entry.flags & ~std::uint32_t{kKnownVraFlags}));
  }
  // The test stored_end >= stored_offset rejects a sum that wrapped around below the offset.
  const std::uint64_t stored_end = entry.stored_offset + entry.stored_size;
  const bool inside = entry.stored_offset >= data_begin && stored_end >= entry.stored_offset &&
                      stored_end <= data_end;
  if (!inside) {
    problems.emplace_back(i, fmt::format("data at {}..{} lies outside the data region {}..{}",
                                         entry.stored_offset, stored_end, data_begin, data_end));
  } else if (entry.stored_size != 0) {
    // Only in-bounds entries with data join the overlap sweep; zero-size entries cannot overlap.
    ranges.push_back({entry.stored_offset, stored_end, i});
  }
  // Uncompressed data is stored as it is, so its stored and logical sizes must match.
  if (!entry.compressed() && entry.stored_size != entry.size) {
    problems.emplace_back(i, fmt::format("stored size {} differs from size {} of an "
                                         "uncompressed entry",
                                         entry.stored_size, entry.size));
  }
  // Only compressed entries that passed the bounds and namespace checks are read in the expansion
  // pass.
  out.expandable[i] =
      inside && entry.compressed() && entry.namespace_index != ArchiveEntry::kInvalidNamespace;
}

// Overlaps: each range against the furthest-reaching range before it.
void check_overlaps(const EntryList& list, std::vector<Range>& ranges, EntryProblems& problems) {
  // reach is the range with the furthest end so far: for A 0..100, B 10..20 and C 50..60, both B
  // and C are reported against A. Only the later-sorted range of an overlapping pair is reported.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });
  std::optional<Range> reach;
  for (const Range& range : ranges) {
    if (reach && range.offset < reach->end) {
      const ArchiveEntry& other = list.entries[reach->index];
      problems.emplace_back(range.index, fmt::format("data overlaps that of {}",
                                                     entry_key(list.label(other), other.id)));
    }
    if (!reach || range.end > reach->end) reach = range;
  }
}

// The index range to check: the whole index, or the named namespace's span.
DatResult<std::pair<std::size_t, std::size_t>> checked_range(
    const VraReader& reader, const EntryList& list, const std::optional<std::string>& label) {
  if (!label) return std::pair<std::size_t, std::size_t>{0, list.entries.size()};
  // The label is parsed first, so a malformed label fails with its parse error rather than as not
  // found.
  if (const NamespaceChoice ns(label); !ns.parsed()) return std::unexpected(ns.parsed().error());
  const auto& spans = reader.namespace_spans();
  const auto span = std::find_if(spans.begin(), spans.end(),
                                 [&](const auto& s) { return s.namespace_id.as_str() == *label; });
  if (span == spans.end()) return std::unexpected(DatError::namespace_not_found(*label));
  // start_index is widened first, so the sum is computed in size_t.
  return std::pair<std::size_t, std::size_t>{
      span->start_index, std::size_t{span->start_index} + span->entry_count};
}

// Expands every expandable entry of [begin, end) on the workers and hands
// out each entry's index problems, then its expansion's.
std::uint64_t expand_and_report(const Archive& archive, const EntryList& list, std::size_t begin,
                                std::size_t end, const VraIndexCheck& index, unsigned threads,
                                const VerifyCallbacks& callbacks) {
  // checked covers [begin, end) only; expandable and problems stay indexed by absolute position,
  // hence begin + k.
  const std::span<const ArchiveEntry> checked(list.entries.data() + begin, end - begin);
  Progress progress{.total = checked.size()};
  // Progress counts the logical size of every checked entry, expanded or not.
  for (const auto& entry : checked) progress.bytes_total += entry.size;
  // Only expandable entries give weight, so a batch closes at 4096 entries or about 1 MiB to
  // expand.
  const auto batches = common::batch_ranges(
      checked.size(),
      [&](std::size_t k) { return index.expandable[begin + k] ? std::uint64_t{checked[k].size} : 0; },
      kVraBatchEntries, kVraBatchBytes);
  // check_vra_index sorted these problems by entry index, matching the increasing order in which
  // the reporter takes them.
  ProblemQueue index_problems(index.problems);
  std::uint64_t count = 0;
  common::ordered_pipeline(
      std::span<const common::IndexRange>(batches), {.threads = threads},
      [](const common::IndexRange&) { return std::uint64_t{1}; },
      [&](const common::IndexRange& batch) {
        EntryProblems found;
        for (std::size_t i = begin + batch.begin; i < begin + batch.end; ++i) {
          if (!index.expandable[i]) continue;
          // Expanded through a fixed buffer: nothing is kept but the verdict.
          auto read = read_entry_pieces(archive, list.entries[i], [](std::span<const std::byte>) {
            return DatResult<void>{};
          });
          if (!read) found.emplace_back(i, read.error().message());
        }
        return found;
      },
      [&](const common::IndexRange& batch, EntryProblems&& found) {
        ProblemQueue read_problems(found);
        // Every entry of the batch is visited, expandable or not, so each index problem is
        // reported.
        for (std::size_t i = begin + batch.begin; i < begin + batch.end; ++i) {
          const ArchiveEntry& entry = list.entries[i];
          std::string where;  // named on the entry's first problem
          // Each problem adds to count and reaches callbacks.problem when one is set.
          const auto report = [&](const std::string& what) {
            if (where.empty()) where = entry_key(list.label(entry), entry.id);
            ++count;
            if (callbacks.problem) callbacks.problem(where, what);
          };
          index_problems.take(i, report);
          read_problems.take(i, report);
          progress.bytes_done += entry.size;
        }
        // done is relative to begin, matching total = checked.size().
        progress.done = batch.end;
        if (callbacks.progress) callbacks.progress(progress);
        return true;
      });
  return count;
}

}  // namespace

VraIndexCheck check_vra_index(const VraReader& reader, const EntryList& list, std::size_t begin,
                              std::size_t end) {
  VraIndexCheck out;
  // expandable spans the whole list for absolute indexing; entries outside [begin, end) stay
  // false.
  out.expandable.assign(list.entries.size(), false);
  // Only end is clamped, so a begin past the clamped end checks nothing.
  end = std::min(end, list.entries.size());
  std::vector<Range> ranges;
  std::size_t span_at = 0;
  for (std::size_t i = begin; i < end; ++i) check_entry(reader, list, i, begin, span_at, out, ranges);
  // Overlap problems come after the per-entry ones, so the stable sort groups each entry's
  // problems with its index checks first and overlaps last.
  check_overlaps(list, ranges, out.problems);
  std::stable_sort(out.problems.begin(), out.problems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

DatResult<VerifySummary> verify_vra(const Archive& archive, const VerifyOptions& options,
                                    const VerifyCallbacks& callbacks) {
  // Any archive that is not a VRA fails at once.
  const VraReader* reader = archive.vra();
  if (reader == nullptr) return std::unexpected(DatError::other("not a VRA archive"));
  // A std::bad_alloc thrown on this thread during listing, checking or expansion becomes
  // out_of_memory.
  try {
    auto listed = list_entries(archive);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto range = checked_range(*reader, *listed, options.namespace_label);
    if (!range) return std::unexpected(std::move(range.error()));
    const auto [begin, end] = *range;
    const VraIndexCheck index = check_vra_index(*reader, *listed, begin, end);
    const unsigned threads = common::resolve_threads(options.threads);
    const std::uint64_t problems =
        expand_and_report(archive, *listed, begin, end, index, threads, callbacks);
    // The summary counts the entries in the checked range and the problems reported.
    return VerifySummary{end - begin, problems};
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::out_of_memory());
  }
}

}  // namespace vandrel::dat
