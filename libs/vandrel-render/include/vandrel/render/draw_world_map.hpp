#pragma once
// draw_world_map: every landblock of an archive drawn into a WorldMap, the
// one walk behind every front end's map.
//
// The records are read and decoded on the walk's threads and drawn in index
// order, so the picture does not depend on the thread count. Damaged
// records do not end the walk: a terrain record that cannot be read or
// decoded leaves its landblock out, an object record that cannot leaves out
// its dots, and so does a landblock whose column or row lies outside the
// grid; each is told as a notice without a line feed ("skip: 0x{:04X}
// CellLandblock fetch failed: {}", "skip: 0x{:04X} lies outside the map",
// …).
//
//   auto set = dat::select_landblocks(archive, label);
//   render::WorldMap map(scale);
//   auto drawn = render::draw_world_map(archive, *set, {.objects = true}, map,
//                                       [](std::string_view notice) { ... });
//   auto png = map.encode_png();

#include <cstdint>
#include <functional>
#include <string_view>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/render/world_map.hpp"

namespace vandrel::render {

struct WorldMapDrawing {
  bool objects = false;  // a dot for each static object and building
  unsigned threads = 0;  // 0: the online CPUs
};

struct DrawnLandblocks {
  std::uint64_t drawn = 0;    // landblocks whose terrain is on the map
  std::uint64_t skipped = 0;  // notices told
  bool stopped = false;       // the progress callback asked to stop
};

using MapNotice = std::function<void(std::string_view notice)>;

// Draws every landblock of `set`; `progress` counts landblocks and their
// terrain records' bytes, and ends the walk when it answers false.
DrawnLandblocks draw_world_map(const dat::Archive& archive, const dat::LandblockSet& set,
                               const WorldMapDrawing& options, WorldMap& map,
                               const MapNotice& skip, const dat::ProgressCallback& progress = {});

// A dot for each of a landblock's static objects, in the records' one order
// (dat::for_each_static_object: the loose objects, then the buildings).
void add_static_objects(WorldMap& map, std::uint16_t landblock, const dat::LandblockInfo& info);

}  // namespace vandrel::render
