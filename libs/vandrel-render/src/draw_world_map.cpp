/*
 * Walks the selected landblocks with dat::for_each_landblock, which hands each landblock's decoded
 * records to one callback in index order. The callback turns each decoding problem into a notice,
 * draws the terrain and, if asked, the object dots into the map, and reports progress. The counts
 * of drawn and skipped landblocks, and whether progress stopped the walk, go back to the caller.
 */
#include "vandrel/render/draw_world_map.hpp"

#include <fmt/format.h>

namespace vandrel::render {

void add_static_objects(WorldMap& map, std::uint16_t landblock, const dat::LandblockInfo& info) {
  dat::for_each_static_object(
      info, [&](dat::StaticObjectKind, std::uint32_t, const common::Frame& frame) {
        map.add_dot(landblock, frame.origin.x, frame.origin.y);
      });
}

DrawnLandblocks draw_world_map(const dat::Archive& archive, const dat::LandblockSet& set,
                               const WorldMapDrawing& options, WorldMap& map,
                               const MapNotice& skip, const dat::ProgressCallback& progress) {
  DrawnLandblocks counts;
  // Every notice adds to skipped even when no skip callback is given, so skipped always equals the
  // number of notices made.
  const auto tell = [&](const std::string& notice) {
    ++counts.skipped;
    if (skip) skip(notice);
  };
  // The totals come from the terrain entries alone and are set before the walk starts, so each
  // progress report has a known end.
  dat::Progress done{.total = set.terrain.size()};
  for (const auto& entry : set.terrain) done.bytes_total += entry.size;
  dat::for_each_landblock(
      archive, set, {.with_objects = options.objects, .threads = options.threads},
      [&](const dat::ArchiveEntry& entry, dat::LandblockRecords&& records) {
        const std::uint16_t landblock = records.landblock;
        for (const auto& problem : records.problems) tell(dat::skip_notice(landblock, problem));
        if (records.terrain) {
          // Dots only follow drawn terrain: an object record of a landblock without terrain, or
          // one off the map, adds nothing.
          if (WorldMap::on_map(landblock)) {
            map.add_terrain(landblock, records.terrain->height);
            if (records.objects) add_static_objects(map, landblock, *records.objects);
            ++counts.drawn;
          } else {
            tell(fmt::format("skip: 0x{:04X} lies outside the map", landblock));
          }
        }
        ++done.done;
        done.bytes_done += entry.size;
        // Answering false makes the callback return false, which ends for_each_landblock; stopped
        // keeps the last answer.
        counts.stopped = !progress(done);
        return !counts.stopped;
      });
  return counts;
}

}  // namespace vandrel::render
