// map: every landblock's terrain drawn into one PNG, optionally with a dot for
// each static object and building.
//
// The terrain records are the entries of type Landblock (in a cell DAT, the
// ids ending in FFFF); landblock L's static objects are in entry
// L * 65536 + 0xFFFE of the same namespace. The records are read and decoded
// on a few threads and drawn in index order, so the picture does not depend
// on the thread count.
//
// Damaged records do not end the run: a terrain record that cannot be read
// or decoded leaves its landblock out ("skip: 0x{:04X} CellLandblock fetch
// failed: {}" / "... unpack failed: {}"), a static-object record that cannot
// be read or decoded leaves out its dots (the batch's "skip: 0x{:04X}
// LandblockInfo fetch failed: {}" / "... unpack failed: {}"), and so does a
// landblock whose column or row lies outside the grid ("skip: 0x{:04X} lies
// outside the map"). The map is still written, then the command fails, as the
// batch does, with "landblocks that could not be read: {}" counting every
// notice.
// A missing static-object record means no objects. An archive (or namespace)
// without terrain records is an error, "no landblocks in {:?}", and no map is
// written.

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/render/world_map.hpp"
#include "commands/commands.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "io/output_file.hpp"
#include "io/progress_line.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "io/standard_output.hpp"
#include "support/text.hpp"

namespace vandrel::tools {
namespace {

// The terrain records to draw and the static-object records beside them.
struct MapEntries {
  std::vector<dat::ArchiveEntry> terrain;  // in index order
  std::vector<dat::ArchiveEntry> infos;    // sorted by (namespace, id)
};

bool info_less(const dat::ArchiveEntry& a, const dat::ArchiveEntry& b) {
  return std::tie(a.namespace_index, a.id) < std::tie(b.namespace_index, b.id);
}

// A VRA is read in the one namespace named (or the only one it has); a DAT
// ignores the option, as every lookup does.
std::expected<MapEntries, Report> select_entries(
    const dat::Archive& provider, const std::optional<std::string>& namespace_label) {
  auto list = dat::list_entries(provider);
  if (!list) return std::unexpected(Report(list.error()));
  std::optional<std::uint32_t> wanted;  // namespace index; none: any
  if (provider.vra()) {
    if (namespace_label) {
      const dat::NamespaceChoice label(namespace_label);
      const auto& parsed = label.parsed();
      if (!parsed) return std::unexpected(Report(parsed.error()));
      const auto& labels = list->labels;
      const auto found = std::find(labels.begin(), labels.end(), (*parsed)->as_str());
      // A label the archive does not hold selects nothing.
      wanted = found == labels.end() ? dat::ArchiveEntry::kNoNamespace
                                     : std::uint32_t(found - labels.begin());
    } else if (provider.vra()->namespace_spans().size() > 1) {
      // The lookup error every command gives for such an archive.
      auto probe = provider.get_vra_entry(std::nullopt, dat::terrain_file_id(0));
      if (!probe) return std::unexpected(Report(probe.error()));
    }
  }
  MapEntries selected;
  for (const dat::ArchiveEntry& entry : list->entries) {
    if (wanted && entry.namespace_index != *wanted) continue;
    if (entry.type_code == std::uint32_t(dat::DatFileType::Landblock)) {
      selected.terrain.push_back(entry);
    } else if ((entry.id & 0xFFFF) == dat::kLandblockInfoRecord) {
      selected.infos.push_back(entry);
    }
  }
  std::sort(selected.infos.begin(), selected.infos.end(), info_less);
  return selected;
}

const dat::ArchiveEntry* find_info(const MapEntries& entries, const dat::ArchiveEntry& terrain) {
  dat::ArchiveEntry key;
  key.namespace_index = terrain.namespace_index;
  key.id = dat::landblock_info_file_id(dat::landblock_of(terrain.id));
  const auto found = std::lower_bound(entries.infos.begin(), entries.infos.end(), key, info_less);
  if (found == entries.infos.end() || info_less(key, *found)) return nullptr;
  return &*found;
}

// One landblock, read and decoded on a worker.
struct Decoded {
  std::optional<std::array<std::uint8_t, 81>> heights;
  std::vector<std::array<float, 2>> objects;  // x, y of every object and building
  std::vector<std::string> notices;           // skip notices, without the newline
};

Decoded decode_landblock(const dat::Archive& provider, const MapEntries& entries,
                         const dat::ArchiveEntry& terrain_entry, bool with_objects) {
  Decoded out;
  const std::uint16_t landblock = dat::landblock_of(terrain_entry.id);
  auto terrain_bytes = dat::read_entry_content(provider, terrain_entry);
  if (!terrain_bytes) {
    out.notices.push_back(fmt::format("skip: 0x{:04X} CellLandblock fetch failed: {}", landblock,
                                      terrain_bytes.error().message()));
    return out;
  }
  auto terrain = dat::CellLandblock::unpack(*terrain_bytes);
  if (!terrain) {
    out.notices.push_back(fmt::format("skip: 0x{:04X} CellLandblock unpack failed: {}", landblock,
                                      terrain.error().message()));
    return out;
  }
  out.heights = terrain->height;
  if (!with_objects) return out;
  const dat::ArchiveEntry* info_entry = find_info(entries, terrain_entry);
  if (!info_entry) return out;
  auto info_bytes = dat::read_entry_content(provider, *info_entry);
  if (!info_bytes) {
    out.notices.push_back(fmt::format("skip: 0x{:04X} LandblockInfo fetch failed: {}", landblock,
                                      info_bytes.error().message()));
    return out;
  }
  auto info = dat::LandblockInfo::unpack(*info_bytes);
  if (!info) {
    out.notices.push_back(fmt::format("skip: 0x{:04X} LandblockInfo unpack failed: {}", landblock,
                                      info.error().message()));
    return out;
  }
  out.objects.reserve(info->objects.size() + info->buildings.size());
  for (const auto& stab : info->objects) out.objects.push_back({stab.frame.origin.x, stab.frame.origin.y});
  for (const auto& building : info->buildings) {
    out.objects.push_back({building.frame.origin.x, building.frame.origin.y});
  }
  return out;
}

}  // namespace

CommandResult run_map(const Map& args) {
  auto provider = dat::Archive::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto entries = select_entries(*provider, args.namespace_label);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (entries->terrain.empty()) {
    return std::unexpected(
        Report(fmt::format("no landblocks in {}", quote(args.path.native()))));
  }

  render::WorldMap map(args.scale);
  std::uint64_t drawn = 0;
  std::uint64_t skipped = 0;
  {
    std::uint64_t bytes_total = 0;
    for (const auto& entry : entries->terrain) bytes_total += entry.size;
    ProgressLine progress(entries->terrain.size(), bytes_total);
    std::uint64_t done = 0;
    std::uint64_t bytes_done = 0;
    common::ordered_pipeline(
        std::span<const dat::ArchiveEntry>(entries->terrain),
        {.threads = thread_count(args.threads), .max_bytes_in_flight = 16ull << 20},
        [](const dat::ArchiveEntry& entry) { return std::uint64_t{entry.size} + 1024; },
        [&](const dat::ArchiveEntry& entry) {
          return decode_landblock(*provider, *entries, entry, args.objects);
        },
        [&](const dat::ArchiveEntry& entry, Decoded&& decoded) {
          const std::uint16_t landblock = dat::landblock_of(entry.id);
          if (!decoded.notices.empty()) {
            progress.erase();
            for (const auto& notice : decoded.notices) print_error("{}\n", notice);
            skipped += decoded.notices.size();
          }
          if (decoded.heights) {
            if (render::WorldMap::on_map(landblock)) {
              map.add_terrain(landblock, *decoded.heights);
              for (const auto& [x, y] : decoded.objects) map.add_dot(landblock, x, y);
              ++drawn;
            } else {
              progress.erase();
              print_error("skip: 0x{:04X} lies outside the map\n", landblock);
              ++skipped;
            }
          }
          progress.update(++done, bytes_done += entry.size);
          return true;
        });
  }

  const auto side = std::uint32_t(map.side());
  auto encoded = map.encode_png();
  if (!encoded) {
    return std::unexpected(Report(encoded.error().message()).context("Failed to encode the map"));
  }
  if (auto written = write_output_file(args.output, *encoded, &args.path); !written) {
    return written;
  }
  print_out("Wrote {}\u00D7{} map of {} landblocks to {}\n", side, side, drawn,
             quote(args.output.native()));
  if (skipped != 0) {
    return std::unexpected(Report(fmt::format("landblocks that could not be read: {}", skipped)));
  }
  return {};
}

}  // namespace vandrel::tools
