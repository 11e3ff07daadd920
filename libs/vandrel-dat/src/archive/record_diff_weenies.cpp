// diff_records' weenies: the weenie tables of both sides paired by
// namespace and id and read on worker threads, a pair at a time. A weenie
// found in the same table on both sides is compared at once; one that is
// not (it moved, came or went) waits until every table has been read. Only
// the first copy of a class id on each side (in table order) counts. The
// changes, few against the weenies, are held and handed out by class id.

#include <algorithm>
#include <bit>
#include <map>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "record_diff_parts.hpp"
#include "record_fields.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/records/record_documents.hpp"

namespace vandrel::dat::record_diff_detail {
namespace {

using Weenies = std::vector<std::pair<std::uint32_t, Weenie>>;

// One side's table of a pair: its position, or none when that side has no
// table of the pair's key.
struct TablePair {
  std::optional<WeenieTablePosition> a, b;
};

struct TableRead {
  bool table = false;  // read (or failed) as a weenie table, not a table of another kind
  bool damaged = false;
  std::optional<std::string> failure;  // the skip text
  Weenies weenies;                      // by key
};
struct PairRead {
  TableRead a, b;
};

// The first table of a class id on one side, and the weenies waiting for
// the end.
struct SideState {
  std::unordered_set<std::uint32_t> seen;
  std::map<std::uint32_t, Weenie> waiting;
  bool damaged = false;
};

TableRead read_table(const DiffSide& side, const std::optional<WeenieTablePosition>& at) {
  TableRead read;
  if (!at) return read;
  const ArchiveEntry& entry = side.list.entries[at->index];
  if (at->repeated) {
    read.failure = WeenieTableFailure{entry.id, WeenieTableFailure::Stage::Repeated}.text();
    return read;
  }
  auto table = read_weenie_table_entry(*side.archive, entry);
  if (!table) {
    read.failure = table.error().text();
    read.damaged = read.table = true;
  } else if (*table) {
    read.weenies = weenies_by_key(std::move(**table));
    read.table = true;
  }
  return read;
}

std::vector<TablePair> pair_tables(const DiffSide& a, const DiffSide& b,
                                   const std::optional<std::string>& label, Emitter& out) {
  std::map<std::pair<std::string_view, std::uint32_t>, TablePair> by_key;
  for (const auto* side : {&a, &b}) {
    const auto positions = weenie_table_positions(
        side->list, [&](const ArchiveEntry& e) { return side->selects(e, label); });
    for (const WeenieTablePosition& at : positions) {
      const ArchiveEntry& e = side->list.entries[at.index];
      auto& pair = by_key[{side->list.label(e), e.id}];
      auto& slot = side == &a ? pair.a : pair.b;
      // A repeated table comes after its first: keep the first for the
      // pairing, and tell the repeat.
      if (slot) {
        out.skip(WeenieTableFailure{e.id, WeenieTableFailure::Stage::Repeated}.text());
        continue;
      }
      slot = at;
    }
  }
  std::vector<TablePair> pairs;
  pairs.reserve(by_key.size());
  for (auto& [key, pair] : by_key) pairs.push_back(pair);
  return pairs;
}

// Whether two weenies are the same to the bit, found without describing
// them: equal properties whose floats are also the same bits (== takes -0
// for 0 and a NaN for no NaN; the field comparison settles those).
bool same_weenie(const Weenie& a, const Weenie& b) {
  if (a.weenie_type != b.weenie_type || !(a.properties == b.properties)) return false;
  auto y = b.properties.floats.begin();
  for (const auto& [key, value] : a.properties.floats) {
    if (std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>((y++)->second)) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> weenie_name(const Weenie& w) {
  if (auto name = w.name()) return std::string(*name);
  return std::nullopt;
}

// "properties.int.19" is shown as "int[19]"; the weenie type keeps its
// name; the name and icon are the properties string[1] and data_id[8].
std::string weenie_field(std::string_view path) {
  if (path == "weenie_type") return std::string(path);
  constexpr std::string_view prefix = "properties.";
  if (!path.starts_with(prefix)) return {};
  path.remove_prefix(prefix.size());
  const std::size_t dot = path.find('.');
  return std::string(path.substr(0, dot)) + "[" + std::string(path.substr(dot + 1)) + "]";
}

// The texts that read the same but were stored otherwise (they differ
// only in bytes that decoding replaced), as their stored bytes.
void compare_stored_strings(const Weenie& a, const Weenie& b, std::vector<FieldChange>& out) {
  for (const auto& [key, stored_a] : a.stored_strings) {
    const auto stored_b = b.stored_strings.find(key);
    if (stored_b == b.stored_strings.end() || stored_b->second == stored_a) continue;
    const auto property = *common::PropertyString::from_repr(key);
    if (a.properties.strings.at(property) != b.properties.strings.at(property)) continue;
    out.push_back({fmt::format("string[{}]", key), RecordValue(stored_a),
                   RecordValue(stored_b->second)});
  }
}

void compare(std::uint32_t wcid, const Weenie& a, const Weenie& b, std::vector<RecordChange>& out) {
  if (same_weenie(a, b) && a.stored_strings == b.stored_strings) return;
  Fields fa, fb;
  FieldSink sa(fa), sb(fb);
  describe_weenie(sa, a, 0);
  describe_weenie(sb, b, 0);
  RecordChange c{RecordChange::Kind::Weenie, RecordChange::Change::Changed, wcid, weenie_name(b),
                 0, 0, {}, {}};
  compare_fields(fa, fb, weenie_field, c.fields);
  compare_stored_strings(a, b, c.fields);
  if (!c.fields.empty()) out.push_back(std::move(c));
}

// One pair of tables: the weenies of the same key in both compared, the
// rest left waiting.
void take_pair(PairRead&& read, SideState& sa, SideState& sb, std::vector<RecordChange>& changes) {
  std::map<std::uint32_t, Weenie*> in_b;
  for (auto& [wcid, w] : read.b.weenies) {
    if (sb.seen.insert(wcid).second) in_b.emplace(wcid, &w);
  }
  for (auto& [wcid, w] : read.a.weenies) {
    if (!sa.seen.insert(wcid).second) continue;
    const auto found = in_b.find(wcid);
    if (found == in_b.end()) {
      sa.waiting.emplace(wcid, std::move(w));
      continue;
    }
    compare(wcid, w, *found->second, changes);
    in_b.erase(found);
  }
  for (auto& [wcid, w] : in_b) sb.waiting.emplace(wcid, std::move(*w));
}

// The weenies that waited: matched by class id, or added or removed unless
// the other side had a table that could not be read.
void take_waiting(SideState& sa, SideState& sb, std::vector<RecordChange>& changes) {
  const auto only = [&](std::uint32_t wcid, const Weenie& w, RecordChange::Change c) {
    changes.push_back({RecordChange::Kind::Weenie, c, wcid, weenie_name(w), 0, 0, {}, {}});
  };
  for (const auto& [wcid, w] : sa.waiting) {
    const auto found = sb.waiting.find(wcid);
    if (found != sb.waiting.end()) {
      compare(wcid, w, found->second, changes);
      sb.waiting.erase(found);
    } else if (!sb.damaged) {
      only(wcid, w, RecordChange::Change::Removed);
    }
  }
  if (sa.damaged) return;
  for (const auto& [wcid, w] : sb.waiting) only(wcid, w, RecordChange::Change::Added);
}

}  // namespace

void diff_weenies(const DiffSide& a, const DiffSide& b, const std::optional<std::string>& label,
                  unsigned threads, Emitter& out) {
  const std::vector<TablePair> pairs = pair_tables(a, b, label, out);
  SideState sa, sb;
  std::vector<RecordChange> changes;
  common::ordered_pipeline(
      std::span<const TablePair>(pairs), {.threads = threads},
      [](const TablePair&) { return std::uint64_t{1}; },
      [&](const TablePair& p) { return PairRead{read_table(a, p.a), read_table(b, p.b)}; },
      [&](const TablePair& p, PairRead&& read) {
        for (const TableRead* t : {&read.a, &read.b}) {
          if (t->failure) out.skip(*t->failure);
        }
        // A table of another kind is compared as an ordinary entry.
        if (read.a.table) out.record_keys.insert(a.key(a.list.entries[p.a->index]));
        if (read.b.table) out.record_keys.insert(b.key(b.list.entries[p.b->index]));
        sa.damaged |= read.a.damaged;
        sb.damaged |= read.b.damaged;
        take_pair(std::move(read), sa, sb, changes);
        return true;
      });
  take_waiting(sa, sb, changes);
  std::stable_sort(changes.begin(), changes.end(),
                   [](const RecordChange& x, const RecordChange& y) { return x.key < y.key; });
  for (const RecordChange& c : changes) out.change(c);
}

}  // namespace vandrel::dat::record_diff_detail
