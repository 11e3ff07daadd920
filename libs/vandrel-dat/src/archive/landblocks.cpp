/*
 * Lists an archive's entries, keeps the terrain entries (type Landblock) and the landblock info
 * records (low 16 id bits equal to kLandblockInfoRecord), and can limit both to one namespace.
 * Info records are sorted by namespace then id, so info_for can binary-search each terrain entry's
 * partner. read_landblock fetches and unpacks the terrain, then optionally the matching info
 * record, and records the stage that failed. for_each_landblock runs read_landblock over the
 * terrain entries through common::ordered_pipeline and hands each result to `use`. The skip_*
 * functions turn a recorded problem into one line of text.
 */
#include "vandrel/dat/archive/landblocks.hpp"

#include <algorithm>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"

namespace vandrel::dat {
namespace {

// Orders by namespace index, then id. The sort in select_landblocks and the lower_bound in
// info_for must both use this same order.
bool info_less(const ArchiveEntry& a, const ArchiveEntry& b) {
  return std::tie(a.namespace_index, a.id) < std::tie(b.namespace_index, b.id);
}

// The namespace index the label selects in the listed archive; none: any.
DatResult<std::optional<std::uint32_t>> wanted_namespace(
    const Archive& archive, const EntryList& list,
    const std::optional<std::string>& namespace_label) {
  // A DAT archive is never filtered: every entry passes.
  if (!archive.vra()) return std::nullopt;
  if (namespace_label) {
    const NamespaceChoice label(namespace_label);
    const auto& parsed = label.parsed();
    if (!parsed) return std::unexpected(parsed.error());
    const auto& labels = list.labels;
    const auto found = std::find(labels.begin(), labels.end(), (*parsed)->as_str());
    // A label absent from the listing still selects something: kNoNamespace, which
    // select_landblocks compares with each entry's index.
    return found == labels.end() ? ArchiveEntry::kNoNamespace
                                 : std::uint32_t(found - labels.begin());
  }
  // With no label and several namespaces, an unqualified lookup is probed only for its error. If
  // the probe succeeds, no filter applies.
  if (archive.vra()->namespace_spans().size() > 1) {
    // The lookup error every command gives for such an archive.
    auto probe = archive.get_vra_entry(std::nullopt, terrain_file_id(0));
    if (!probe) return std::unexpected(probe.error());
  }
  return std::nullopt;
}

}  // namespace

const ArchiveEntry* LandblockSet::info_for(const ArchiveEntry& terrain_entry) const {
  ArchiveEntry key;
  key.namespace_index = terrain_entry.namespace_index;
  // The key is the terrain's namespace plus its landblock's info id. It matches only when
  // lower_bound lands on an entry that is not greater.
  key.id = landblock_info_file_id(landblock_of(terrain_entry.id));
  const auto found = std::lower_bound(infos.begin(), infos.end(), key, info_less);
  if (found == infos.end() || info_less(key, *found)) return nullptr;
  return &*found;
}

DatResult<LandblockSet> select_landblocks(const Archive& archive,
                                          const std::optional<std::string>& namespace_label) {
  auto list = list_entries(archive);
  if (!list) return std::unexpected(list.error());
  auto wanted = wanted_namespace(archive, *list, namespace_label);
  if (!wanted) return std::unexpected(wanted.error());
  LandblockSet set;
  for (const ArchiveEntry& entry : list->entries) {
    // An engaged `wanted` drops entries of every other namespace.
    if (*wanted && entry.namespace_index != **wanted) continue;
    if (entry.type_code == std::uint32_t(DatFileType::Landblock)) {
      set.terrain.push_back(entry);
    } else if ((entry.id & 0xFFFF) == kLandblockInfoRecord) {
      set.infos.push_back(entry);
    }
  }
  std::sort(set.infos.begin(), set.infos.end(), info_less);
  return set;
}

LandblockRecords read_landblock(const Archive& archive, const LandblockSet& set,
                                const ArchiveEntry& terrain_entry, bool with_objects) {
  using Record = LandblockProblem::Record;
  using Stage = LandblockProblem::Stage;
  LandblockRecords out;
  out.landblock = landblock_of(terrain_entry.id);
  // Each failure returns at once, so `problems` gets at most one item here.
  auto terrain_bytes = read_entry_content(archive, terrain_entry);
  if (!terrain_bytes) {
    out.problems.push_back({Record::Terrain, Stage::Fetch, std::move(terrain_bytes.error())});
    return out;
  }
  auto terrain = CellLandblock::unpack(*terrain_bytes);
  if (!terrain) {
    out.problems.push_back({Record::Terrain, Stage::Unpack, std::move(terrain.error())});
    return out;
  }
  out.terrain = *terrain;
  if (!with_objects) return out;
  const ArchiveEntry* info_entry = set.info_for(terrain_entry);
  // A landblock without an info record is not a problem: the objects just stay empty.
  if (!info_entry) return out;
  auto info_bytes = read_entry_content(archive, *info_entry);
  if (!info_bytes) {
    out.problems.push_back({Record::Objects, Stage::Fetch, std::move(info_bytes.error())});
    return out;
  }
  auto info = LandblockInfo::unpack(*info_bytes);
  if (!info) {
    out.problems.push_back({Record::Objects, Stage::Unpack, std::move(info.error())});
    return out;
  }
  out.objects = std::move(*info);
  return out;
}

void for_each_landblock(
    const Archive& archive, const LandblockSet& set, const LandblockWalkOptions& options,
    const std::function<bool(const ArchiveEntry&, LandblockRecords&&)>& use) {
  // In-flight reads are bounded by 16 MiB, each costing its recorded size plus 1024. For example,
  // a 4000-byte terrain entry counts as 5024.
  common::ordered_pipeline(
      std::span<const ArchiveEntry>(set.terrain),
      {.threads = common::resolve_threads(options.threads), .max_bytes_in_flight = 16ull << 20},
      [](const ArchiveEntry& entry) { return std::uint64_t{entry.size} + 1024; },
      [&](const ArchiveEntry& entry) {
        return read_landblock(archive, set, entry, options.with_objects);
      },
      [&](const ArchiveEntry& entry, LandblockRecords&& records) {
        return use(entry, std::move(records));
      });
}

namespace {

std::string skip_text(std::uint16_t landblock, const LandblockProblem& problem,
                      const std::string& error) {
  using P = LandblockProblem;
  const char* record = problem.record == P::Record::Terrain ? "CellLandblock" : "LandblockInfo";
  // A Repeated problem has no stage word and no "failed".
  if (problem.stage == P::Stage::Repeated) {
    return fmt::format("skip: 0x{:04X} {} {}", landblock, record, error);
  }
  const char* stage = problem.stage == P::Stage::Fetch ? "fetch" : "unpack";
  // For example, landblock 0x12AB with a terrain fetch error gives "skip: 0x12AB CellLandblock
  // fetch failed: <error>".
  return fmt::format("skip: 0x{:04X} {} {} failed: {}", landblock, record, stage, error);
}

}  // namespace

std::string skip_notice(std::uint16_t landblock, const LandblockProblem& problem) {
  return skip_text(landblock, problem, problem.error.message());
}

// Same text as skip_notice, but the error is flattened through one_line_text.
std::string skip_line(std::uint16_t landblock, const LandblockProblem& problem) {
  return skip_text(landblock, problem, one_line_text(problem.error));
}

}  // namespace vandrel::dat
