// diff: two archives (DAT or VRA, in any mix) compared entry by entry.
//
// An entry's key is its namespace label (a DAT's dataset label) and its id,
// printed "{label}:{ID:08X}" ("{ID:08X}" for a DAT without a label). Contents
// are compared as export writes them, by size and a 64-bit XXH3 hash. Lines
// come in key order (label bytes, then id); the run ends like cmp: status 0
// when nothing differs, 1 when something does.

#include <xxhash.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/entry_walk.hpp"
#include "vandrel/tools/ordered_pipeline.hpp"
#include "vandrel/tools/progress_line.hpp"

namespace vandrel::tools {
namespace {

struct Summary {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  bool readable = false;
};

struct Side {
  Provider provider;
  EntryList list;
  std::vector<Summary> summaries;  // per entry of list.entries
  std::vector<std::uint32_t> order;  // entry indices in key order

  std::string_view label(std::uint32_t i) const { return list.label(list.entries[i]); }
  std::uint32_t id(std::uint32_t i) const { return list.entries[i].id; }
};

std::expected<Side, Report> open_side(const Path& path) {
  auto provider = Provider::open(path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto list = list_entries(*provider);
  if (!list) return std::unexpected(Report(list.error()));
  Side side{std::move(*provider), std::move(*list), {}, {}};
  side.summaries.resize(side.list.entries.size());
  side.order.resize(side.list.entries.size());
  for (std::uint32_t i = 0; i < side.order.size(); ++i) side.order[i] = i;
  std::stable_sort(side.order.begin(), side.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = side.label(a).compare(side.label(b));
    return c != 0 ? c < 0 : side.id(a) < side.id(b);
  });
  return side;
}

// Hashes every entry's content; an entry that cannot be read is reported
// ("skip: ...") and counted.
void summarize(Side& side, unsigned threads, ProgressLine& progress, std::uint64_t& done,
               std::uint64_t& bytes_done, std::uint64_t& skipped) {
  const ArchiveEntry* first = side.list.entries.data();
  ordered_pipeline(
      std::span<const ArchiveEntry>(side.list.entries), {.threads = threads},
      [](const ArchiveEntry& entry) { return std::uint64_t{entry.size}; },
      [&](const ArchiveEntry& entry) -> dat::DatResult<Summary> {
        auto content = read_entry_content(side.provider, entry);
        if (!content) return std::unexpected(std::move(content.error()));
        return Summary{XXH3_64bits(content->data(), content->size()), content->size(), true};
      },
      [&](const ArchiveEntry& entry, dat::DatResult<Summary>&& summary) {
        if (summary) {
          side.summaries[static_cast<std::size_t>(&entry - first)] = *summary;
        } else {
          progress.erase();
          std::fflush(stdout);
          print_error("skip: {}: {}\n", entry_key(side.list.label(entry), entry.id),
                     summary.error().message());
          ++skipped;
        }
        bytes_done += entry.size;
        progress.update(++done, bytes_done);
        return true;
      });
}

}  // namespace

CommandResult run_diff(const Diff& args) {
  auto a = open_side(args.a);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = open_side(args.b);
  if (!b) return std::unexpected(std::move(b.error()));

  const unsigned threads = online_cpus();
  ProgressLine progress(a->list.entries.size() + b->list.entries.size(),
                        a->list.total_size() + b->list.total_size());
  std::uint64_t done = 0, bytes_done = 0, skipped = 0;
  summarize(*a, threads, progress, done, bytes_done, skipped);
  summarize(*b, threads, progress, done, bytes_done, skipped);
  progress.erase();

  std::uint64_t added = 0, removed = 0, changed = 0, unchanged = 0;
  std::size_t i = 0, j = 0;
  while (i < a->order.size() || j < b->order.size()) {
    int c;
    if (i == a->order.size()) {
      c = 1;
    } else if (j == b->order.size()) {
      c = -1;
    } else {
      const std::uint32_t x = a->order[i], y = b->order[j];
      c = a->label(x).compare(b->label(y));
      if (c == 0) c = a->id(x) < b->id(y) ? -1 : (a->id(x) > b->id(y) ? 1 : 0);
    }
    if (c < 0) {
      const std::uint32_t x = a->order[i++];
      print_out("- {}\n", entry_key(a->label(x), a->id(x)));
      ++removed;
    } else if (c > 0) {
      const std::uint32_t y = b->order[j++];
      print_out("+ {}\n", entry_key(b->label(y), b->id(y)));
      ++added;
    } else {
      const std::uint32_t x = a->order[i++], y = b->order[j++];
      const Summary& sa = a->summaries[x];
      const Summary& sb = b->summaries[y];
      // An entry unreadable on either side was reported as skipped.
      if (!sa.readable || !sb.readable) continue;
      if (sa.size == sb.size && sa.hash == sb.hash) {
        ++unchanged;
      } else {
        print_out("~ {} ({} -> {} bytes)\n", entry_key(a->label(x), a->id(x)), sa.size, sb.size);
        ++changed;
      }
    }
  }
  print_out("{} added, {} removed, {} changed, {} unchanged\n", added, removed, changed,
             unchanged);
  if (skipped != 0) {
    return std::unexpected(Report(fmt::format("entries that could not be read: {}", skipped)));
  }
  if (added + removed + changed != 0) return std::unexpected(Report::silent());
  return {};
}

}  // namespace vandrel::tools
