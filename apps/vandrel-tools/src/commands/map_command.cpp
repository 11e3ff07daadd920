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

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vandrel/render/draw_world_map.hpp"
#include "vandrel/render/world_map.hpp"
#include "commands/commands.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "io/output_file.hpp"
#include "io/progress_line.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "io/standard_output.hpp"
#include "support/text.hpp"

namespace vandrel::tools {
namespace {

// "eor/cell, eor/portal": the labels of the archive's namespaces.
std::string namespace_list(const dat::VraReader& vra) {
  std::string labels;
  for (const auto& span : vra.namespace_spans()) {
    if (!labels.empty()) labels += ", ";
    labels += span.namespace_id.as_str();
  }
  return labels;
}

}  // namespace

CommandResult run_map(const Map& args) {
  auto archive = dat::Archive::open(args.path);
  if (!archive) return std::unexpected(std::move(archive.error()));
  auto entries = dat::select_landblocks(*archive, args.namespace_label);
  if (!entries) {
    const auto* vra = archive->vra();
    if (vra && !args.namespace_label && vra->namespace_spans().size() > 1) {
      return std::unexpected(Report(entries.error()).context(
          fmt::format("{} holds several namespaces ({}): choose one with --namespace",
                      quote(args.path.native()), namespace_list(*vra))));
    }
    return std::unexpected(Report(entries.error()));
  }
  if (entries->terrain.empty()) {
    return std::unexpected(
        Report(fmt::format("no landblocks in {}", quote(args.path.native()))));
  }

  render::WorldMap map(args.scale);
  render::DrawnLandblocks drawn;
  {
    std::uint64_t bytes_total = 0;
    for (const auto& entry : entries->terrain) bytes_total += entry.size;
    ProgressLine progress(entries->terrain.size(), bytes_total, "landblocks");
    drawn = render::draw_world_map(
        *archive, *entries, {.objects = args.objects, .threads = thread_count(args.threads)}, map,
        [](std::string_view notice) { print_error("{}\n", notice); },
        [&](const dat::Progress& done) { progress.update(done.done, done.bytes_done); });
  }

  const auto side = std::uint32_t(map.side());
  auto encoded = map.encode_png();
  if (!encoded) {
    return std::unexpected(Report(encoded.error().message()).context("Failed to encode the map"));
  }
  if (names_standard_output(args.output)) {
    // The picture alone on standard output.
    StandardOutput::get().write(
        {reinterpret_cast<const char*>(encoded->data()), encoded->size()});
  } else if (auto written = write_output_file(args.output, *encoded, &args.path); !written) {
    return written;
  } else {
    print_out("Wrote {}\u00D7{} map of {} landblocks to {}\n", side, side, drawn.drawn,
             quote(args.output.native()));
  }
  if (drawn.skipped != 0) {
    return std::unexpected(
        Report(fmt::format("landblocks that could not be read: {}", drawn.skipped)));
  }
  return {};
}

}  // namespace vandrel::tools
