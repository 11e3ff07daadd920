// diff_records' landblocks: terrain compared vertex by vertex, static
// objects by their position in the record.

#include <span>

#include <fmt/format.h>

#include "record_diff_parts.hpp"
#include "record_fields.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/records/record_documents.hpp"

namespace vandrel::dat::record_diff_detail {
namespace {

std::vector<RecordObject> objects_of(const std::optional<LandblockInfo>& info) {
  std::vector<RecordObject> objects;
  if (!info) return objects;
  for_each_static_object(*info, [&](StaticObjectKind, std::uint32_t id, const common::Frame& frame) {
    objects.push_back({id, frame});
  });
  return objects;
}

// The objects at one position in both: each member of the object's
// document that differs ("object 3: x").
void compare_objects(const std::vector<RecordObject>& a, const std::vector<RecordObject>& b,
                     std::vector<FieldChange>& changes) {
  // Objects are paired by position, not by id, so one inserted object shifts every later pair into
  // reported changes.
  const std::size_t both = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < both; ++k) {
    if (same_value(a[k], b[k])) continue;  // the same id and frame bits
    Fields fa, fb;
    FieldSink sa(fa), sb(fb);
    describe_static_object(sa, a[k].id, a[k].frame);
    describe_static_object(sb, b[k].id, b[k].frame);
    compare_fields(
        fa, fb,
        [k](std::string_view path) {
          // The scale member gets an empty path instead of an "object k:" one.
          return path == "scale" ? std::string() : fmt::format("object {}: {}", k, path);
        },
        changes);
  }
  // Objects beyond the shorter list appear whole: those only in a with no new value, those only in
  // b with no old one.
  for (std::size_t k = both; k < a.size(); ++k) {
    changes.push_back({fmt::format("object {}", k), a[k], std::nullopt});
  }
  for (std::size_t k = both; k < b.size(); ++k) {
    changes.push_back({fmt::format("object {}", k), std::nullopt, b[k]});
  }
}

// Reads a landblock, telling its problems; none when its terrain could not
// be read. `objects_read` is false when its object record could not be.
std::optional<LandblockRecords> read(const DiffSide& side, std::uint16_t number,
                                     bool& objects_read, std::vector<std::string>& skips) {
  // at() requires the number to be on this side; compare_numbered calls this only for numbers
  // present on both sides.
  const auto& [set, entry] = side.landblocks.at(number);
  LandblockRecords records = read_landblock(*side.archive, *set, entry, true);
  for (const auto& problem : records.problems) {
    std::string notice = skip_notice(number, problem);
    // Each notice is stored without any leading "skip: ".
    skips.push_back(notice.substr(notice.starts_with("skip: ") ? 6 : 0));
    // A failed object record stops the object comparison, but a repeated one does not.
    if (problem.record == LandblockProblem::Record::Objects &&
        problem.stage != LandblockProblem::Stage::Repeated) {
      objects_read = false;
    }
  }
  if (!records.terrain) return std::nullopt;
  return records;
}

// What one landblock number gives: its change, if any, and the records that
// could not be read.
struct Compared {
  std::optional<RecordChange> change;
  std::vector<std::string> skips;
};

struct Numbered {
  std::uint16_t number;
  bool in_a, in_b;
};

void compare(const DiffSide& a, const DiffSide& b, std::uint16_t number, Compared& out) {
  bool objects_a = true, objects_b = true;
  // Both sides are read before the early return, so problems from each side are collected.
  auto ra = read(a, number, objects_a, out.skips);
  auto rb = read(b, number, objects_b, out.skips);
  if (!ra || !rb) return;
  RecordChange c{RecordChange::Kind::Landblock, RecordChange::Change::Changed, number, {}, 0, 0,
                 {}, {}};
  for (std::size_t v = 0; v < CellLandblock::kVertices; ++v) {
    // Each differing vertex adds one, e.g. three vertices with different heights give heights 3.
    c.heights += ra->terrain->height[v] != rb->terrain->height[v];
    c.terrain_words += ra->terrain->terrain[v] != rb->terrain->terrain[v];
  }
  if (ra->terrain->has_objects != rb->terrain->has_objects) {
    c.fields.push_back({"has_objects", ra->terrain->has_objects, rb->terrain->has_objects});
  }
  if (objects_a && objects_b) compare_objects(objects_of(ra->objects), objects_of(rb->objects), c.fields);
  // With no difference found, `change` stays empty and nothing is emitted.
  if (c.heights == 0 && c.terrain_words == 0 && c.fields.empty()) return;
  out.change = std::move(c);
}

Compared compare_numbered(const DiffSide& a, const DiffSide& b, const Numbered& n) {
  Compared out;
  if (n.in_a && n.in_b) {
    compare(a, b, n.number, out);
  } else {
    // A number on only one side is reported without reading its records.
    out.change = RecordChange{RecordChange::Kind::Landblock,
                              n.in_a ? RecordChange::Change::Removed : RecordChange::Change::Added,
                              n.number, {}, 0, 0, {}, {}};
  }
  return out;
}

}  // namespace

DatResult<void> choose_landblocks(DiffSide& side, const std::optional<std::string>& label,
                                  Emitter& out) {
  std::vector<std::optional<std::string>> labels{label};
  // Without a label, a VRA archive with several labels gets one landblock set per label; otherwise
  // there is a single set for the given label, which may be none.
  if (!label && side.archive->vra() && side.list.labels.size() > 1) {
    labels.assign(side.list.labels.begin(), side.list.labels.end());
  }
  side.landblock_sets.reserve(labels.size());
  for (const auto& l : labels) {
    auto set = select_landblocks(*side.archive, l);
    if (!set) return std::unexpected(std::move(set.error()));
    side.landblock_sets.push_back(std::move(*set));
  }
  for (const LandblockSet& set : side.landblock_sets) {
    for (const ArchiveEntry& e : set.terrain) {
      out.record_keys.insert(side.key(e));
      // The landblock number is the id's top 16 bits, e.g. 0xA9B4FFFF gives 0xA9B4. try_emplace
      // keeps the first set that holds a number.
      side.landblocks.try_emplace(static_cast<std::uint16_t>(e.id >> 16), &set, e);
    }
    // Info entries are claimed too, so the generic entry diff leaves them alone.
    for (const ArchiveEntry& e : set.infos) out.record_keys.insert(side.key(e));
  }
  return {};
}

void diff_landblocks(const DiffSide& a, const DiffSide& b, unsigned threads, Emitter& out) {
  std::vector<Numbered> numbers;
  auto x = a.landblocks.begin();
  auto y = b.landblocks.begin();
  // Merges the two sides' numbers in ascending order, marking which sides hold each one.
  while (x != a.landblocks.end() || y != b.landblocks.end()) {
    if (y == b.landblocks.end() || (x != a.landblocks.end() && x->first < y->first)) {
      numbers.push_back({(x++)->first, true, false});
    } else if (x == a.landblocks.end() || y->first < x->first) {
      numbers.push_back({(y++)->first, false, true});
    } else {
      numbers.push_back({x->first, true, true});
      ++x;
      ++y;
    }
  }
  // Each number weighs one unit of work. The comparisons run on the worker threads, and the
  // emitter is touched only in the last callback.
  common::ordered_pipeline(
      std::span<const Numbered>(numbers), {.threads = threads},
      [](const Numbered&) { return std::uint64_t{1}; },
      [&](const Numbered& n) { return compare_numbered(a, b, n); },
      [&](const Numbered&, Compared&& c) {
        for (const auto& text : c.skips) out.skip(text);
        if (c.change) out.change(*c.change);
        return true;
      });
}

}  // namespace vandrel::dat::record_diff_detail
