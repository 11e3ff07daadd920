// The whole-archive operations: verify, diff, unpack, pack, convert and map. Each runs
// without the GIL, taking it back only to call the progress callable.

#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "vandrel/dat/archive/convert.hpp"
#include "vandrel/dat/archive/diff.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/dat/archive/unpack.hpp"
#include "vandrel/dat/archive/verify_archive.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/io/replacing_file.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/io/archive_being_read.hpp"
#include "vandrel/dat/vra/vra_output.hpp"
#include "vandrel/render/draw_world_map.hpp"
#include "vandrel/render/world_map.hpp"

namespace vandrel::python {
namespace {

using namespace pybind11::literals;

using Skips = std::vector<std::pair<std::string, std::string>>;

// Each (key, why) pair becomes a tuple of two str, decoded with replacement.
py::list pairs(const Skips& items) {
  py::list out;
  for (const auto& [a, b] : items) out.append(py::make_tuple(text(a), text(b)));
  return out;
}

// The callback holds a reference to `into`, so the vector must outlive the operation; a record
// read error's text is one line, any other error's is the full report.
dat::SkipCallback collect(Skips& into) {
  return [&into](std::string_view key, const dat::DatError& why) {
    // A record read error in one line, as the exceptions give it.
    into.emplace_back(std::string(key), dat::holds_read_error(why) ? dat::one_line_text(why)
                                                                   : dat::report_text(why));
  };
}

// Problems found are returned, not raised; only a failure to check the archive at all raises, with
// `path` as the filename. Signals and the callable's exceptions win over that failure.
py::list verify(const std::filesystem::path& path, const py::object& ns, const py::object& threads,
                const py::object& progress) {
  dat::VerifyOptions options{.namespace_label = to_label(ns), .threads = to_threads(threads)};
  ProgressRelay relay(progress);
  Skips problems;
  dat::DatResult<dat::VerifySummary> summary = [&] {
    py::gil_scoped_release release;
    return dat::verify_archive(path, options,
                               {.progress = relay.callback(),
                                .problem = [&](std::string_view where, std::string_view what) {
                                  // The views are copied because they say nothing of how long
                                  // their text lives.
                                  problems.emplace_back(std::string(where), std::string(what));
                                }});
  }();
  relay.rethrow();
  if (!summary) raise_in(summary.error(), path.string(), "");
  return pairs(problems);
}

// Either side may be a path or an Archive; a path is opened here, holding the GIL except while it
// reads. The returned lists keep the order in which the library reports differences.
py::dict diff(const py::object& a_arg, const py::object& b_arg, const py::object& threads,
              const py::object& progress) {
  const ArchiveHandle a = archive_arg(a_arg);
  const ArchiveHandle b = archive_arg(b_arg);
  const dat::DiffOptions options{.threads = to_threads(threads)};
  ProgressRelay relay(progress);
  std::vector<std::string> added, removed, changed;
  Skips skipped;
  dat::DatResult<dat::DiffCounts> counts = [&] {
    // Held through the call: another thread may close them meanwhile.
    const auto first = a.shared();
    const auto second = b.shared();
    py::gil_scoped_release release;
    return dat::diff(*first, *second, options,
                     {.progress = relay.callback(),
                      .skip = collect(skipped),
                      .difference = [&](const dat::Difference& d) {
                        // Any kind other than Added or Removed is counted as changed.
                        auto& into = d.kind == dat::Difference::Kind::Added     ? added
                                     : d.kind == dat::Difference::Kind::Removed ? removed
                                                                                : changed;
                        into.push_back(d.key);
                      }});
  }();
  relay.rethrow();
  // Used only to raise the library's error; the counts are not returned, the lists giving them.
  value_or_raise(std::move(counts));
  const auto keys = [](const std::vector<std::string>& list) {
    py::list out;
    for (const auto& key : list) out.append(text(key));
    return out;
  };
  return py::dict("added"_a = keys(added), "removed"_a = keys(removed),
                  "changed"_a = keys(changed), "skipped"_a = pairs(skipped));
}

// `types` None means every type; each item must pass to_u32, so -1 or "a" raises before the
// archive is opened. The archive is opened and unpacked inside the section without the GIL.
py::dict unpack(const std::filesystem::path& path, const std::filesystem::path& dir,
                const py::object& ns, const py::object& types, bool native,
                const py::object& threads, const py::object& progress) {
  dat::UnpackOptions options{.dir = dir, .namespace_label = to_label(ns), .native = native,
                             .threads = to_threads(threads)};
  if (!types.is_none()) {
    for (const py::handle t : types) options.types.push_back(to_u32(t, "type"));
  }
  ProgressRelay relay(progress);
  Skips skipped;
  dat::DatResult<dat::UnpackSummary> summary = [&]() -> dat::DatResult<dat::UnpackSummary> {
    py::gil_scoped_release release;
    auto archive = dat::Archive::open(path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    dat::PlainFileMaker files;
    return dat::unpack(*archive, options, files,
                       {.progress = relay.callback(), .skip = collect(skipped)});
  }();
  relay.rethrow();
  // The error is raised without a filename, because value_or_raise calls raise and not raise_in.
  const auto done = value_or_raise(std::move(summary));
  return py::dict("written"_a = done.written, "skipped"_a = pairs(skipped));
}

// A VRA archive is never written to a ".dat" path: refused before any work.
void refuse_dat_output(const std::filesystem::path& out) {
  // Both convert and pack call this first, so a ".dat" output is refused before any input is read.
  value_or_raise(dat::refuse_dat_output(out));
}

// The archive is written into a temporary file beside the output, which
// takes the output's name only once the archive is complete; `fill` adds the
// entries and gives their count.
template <class Fill>
dat::DatResult<std::uint64_t> write_archive(const std::filesystem::path& out,
                                            std::span<const std::filesystem::path> reading,
                                            bool compress, Fill&& fill) {
  // The entry count is taken from inside `fill`, since write_vra_file's own result carries none; a
  // failing `fill` hands its error out unchanged. `reading` is passed on to write_vra_file, and
  // pack passes none.
  std::uint64_t count = 0;
  auto written =
      dat::write_vra_file(out, reading, compress, [&](dat::VraStreamWriter& writer) {
        auto added = fill(writer);
        if (!added) return dat::DatResult<void>(std::unexpected(std::move(added.error())));
        count = *added;
        return dat::DatResult<void>();
      });
  if (!written) return std::unexpected(std::move(written.error()));
  return count;
}

std::uint64_t convert(const py::object& paths, const std::filesystem::path& out,
                      const py::object& ns, bool compress, const py::object& threads,
                      const py::object& progress) {
  refuse_dat_output(out);
  std::vector<std::filesystem::path> input_paths;
  // A str or path-like object is one input; anything else is iterated as several, so ["a.dat",
  // "b.dat"] gives two inputs.
  if (PyUnicode_Check(paths.ptr()) || py::hasattr(paths, "__fspath__")) {
    input_paths.push_back(paths.cast<std::filesystem::path>());
  } else {
    for (const py::handle p : paths) input_paths.push_back(p.cast<std::filesystem::path>());
  }
  const auto label = to_label(ns);
  const dat::ParallelWriteOptions options{.compress = compress, .threads = to_threads(threads)};
  ProgressRelay relay(progress);
  std::vector<std::string> not_regular;
  dat::DatResult<std::uint64_t> count = [&]() -> dat::DatResult<std::uint64_t> {
    py::gil_scoped_release release;
    std::vector<dat::ConvertInput> inputs;
    // Every input is opened before planning, and the first one that fails ends the call before
    // anything is written.
    for (const auto& path : input_paths) {
      auto input = dat::open_convert_input(path);
      if (!input) return std::unexpected(std::move(input.error()));
      inputs.push_back(std::move(*input));
    }
    std::optional<std::string_view> chosen;
    // The view points into `label`, which outlives the plan and the write.
    if (label) chosen = *label;
    auto plan = dat::plan_conversion(inputs, chosen);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // Entries that could not be read are only recorded here; the write goes ahead without them.
    for (const auto& [path, what] : plan->not_regular) {
      not_regular.push_back(dat::not_regular_text(path, what));
    }
    return write_archive(out, input_paths, compress, [&](dat::VraStreamWriter& writer) {
      return dat::write_conversion(*plan, inputs, writer, options, relay.callback());
    });
  }();
  relay.rethrow();
  // A failed write is raised before the report of entries left out.
  const std::uint64_t converted = value_or_raise(std::move(count));
  // As the command line does: the archive holds the rest, and the run fails
  // naming what was left out.
  if (!not_regular.empty()) {
    raise_text(fmt::format("entries that could not be read: {} ({})", not_regular.size(),
                           fmt::join(not_regular, "; ")));
  }
  return converted;
}

std::uint64_t pack(const std::filesystem::path& dir, const std::filesystem::path& out,
                   const py::object& ns, bool compress, const py::object& threads,
                   const py::object& progress) {
  refuse_dat_output(out);
  const auto given = to_label(ns);
  // With no namespace given it follows from the output's name: a stem containing "cell" gives
  // "eor/cell", any other "eor/portal".
  const std::string label = given ? *given : std::string(dat::default_pack_namespace(out));
  const dat::ParallelWriteOptions options{.compress = compress, .threads = to_threads(threads)};
  ProgressRelay relay(progress);
  dat::DatResult<std::uint64_t> count = [&]() -> dat::DatResult<std::uint64_t> {
    py::gil_scoped_release release;
    // The directory is listed before the output is created, so a listing failure writes nothing.
    auto listing = dat::LooseDirectory::list(dir, {.label = label});
    if (!listing) return std::unexpected(std::move(listing.error()));
    // No reading paths are passed, since the input is a directory and not an archive.
    return write_archive(out, {}, compress, [&](dat::VraStreamWriter& writer) {
      return dat::write_loose_files(*listing, label, writer, options, relay.callback());
    });
  }();
  relay.rethrow();
  return value_or_raise(std::move(count));
}

// Writes the bytes into a temporary file beside `out`, which then takes the
// name; nothing is left behind on failure.
dat::DatResult<void> write_replacing(const std::filesystem::path& out,
                                     std::span<const std::byte> bytes) {
  // `written` carries the write's result and then the commit's; the commit runs only after a full
  // write, so the file takes the name only when complete.
  auto file = dat::ReplacingFile::create(out);
  if (!file) return std::unexpected(dat::DatError(file.error()));
  auto written = file->file().write_all_at(bytes, 0);
  if (written) written = file->commit();
  if (!written) return std::unexpected(dat::DatError(written.error()));
  return {};
}

py::dict map(const std::filesystem::path& path, const std::filesystem::path& out, int scale,
             bool objects, const py::object& ns, const py::object& threads,
             const py::object& progress) {
  // Checked before the archive is opened: scale 0 or above kMaxScale raises ArgumentError.
  if (scale < 1 || scale > render::WorldMap::kMaxScale) {
    raise_argument(fmt::format("scale must be from 1 to {}", render::WorldMap::kMaxScale));
  }
  const auto label = to_label(ns);
  const render::WorldMapDrawing options{.objects = objects, .threads = to_threads(threads)};
  ProgressRelay relay(progress);
  const dat::ProgressCallback report = relay.callback();
  std::vector<std::string> skipped;
  std::uint64_t drawn = 0;
  // Failures the command line words itself, without a library error.
  std::optional<std::string> refused;
  dat::DatResult<void> done = [&]() -> dat::DatResult<void> {
    py::gil_scoped_release release;
    auto archive = dat::Archive::open(path);
    if (!archive) return std::unexpected(std::move(archive.error()));
    // Checked once the archive is open, against the path it resolved to, before any landblock is
    // read or drawn.
    if (auto refused = dat::refuse_archive_being_read(out, archive->path()); !refused) {
      return refused;
    }
    auto set = dat::select_landblocks(*archive, label);
    if (!set) return std::unexpected(std::move(set.error()));
    // An archive with no terrain ends the call with its own message, writing nothing.
    if (set->terrain.empty()) {
      refused = fmt::format("no landblocks in {}", dat::quote(path.native()));
      return {};
    }
    render::WorldMap world(scale);
    const auto counts = render::draw_world_map(
        *archive, *set, options, world,
        [&](std::string_view notice) { skipped.emplace_back(notice); }, report);
    drawn = counts.drawn;
    // Nothing is written once the caller asked to stop.
    if (counts.stopped) return std::unexpected(dat::DatError::stopped());
    auto encoded = world.encode_png();
    if (!encoded) {
      // The encoder's message becomes the cause under a fixed headline, as in the command line's
      // report.
      const std::vector<std::string> causes{encoded.error().message()};
      refused = dat::report_text("Failed to encode the map", causes);
      return {};
    }
    return write_replacing(out, *encoded);
  }();
  relay.rethrow();
  value_or_raise(std::move(done));
  // Raised last: an exception from the callable, then the library's error, take precedence over
  // these refusals.
  if (refused) raise_text(*refused);
  py::list notices;
  for (const auto& notice : skipped) notices.append(text(notice));
  return py::dict("drawn"_a = drawn, "skipped"_a = notices);
}

}  // namespace

void add_operations(py::module_& m) {
  // Each None default stands for the library's choice: no namespace, or the default thread count
  // from to_threads.
  m.def("verify", &verify, "path"_a, "namespace"_a = py::none(), "threads"_a = py::none(),
        "progress"_a = py::none(),
        "Checks every part of an archive as `verify` does: a list of (where, what) problems, "
        "empty when the archive is sound. Raises Error only when it cannot be checked at all. "
        "progress(done, total) is called as entries are checked.");
  m.def("diff", &diff, "a"_a, "b"_a, "threads"_a = py::none(), "progress"_a = py::none(),
        "Compares two archives (paths or Archives, of either kind) entry by entry as `diff` "
        "does: a dict of the keys added, removed and changed from a to b, in key order, and the "
        "(key, why) of entries that could not be read.");
  m.def("unpack", &unpack, "path"_a, "dir"_a, "namespace"_a = py::none(), "types"_a = py::none(),
        "native"_a = false, "threads"_a = py::none(), "progress"_a = py::none(),
        "Writes every entry (or those of the given type codes) into a directory as `unpack` "
        "does: {'written': count, 'skipped': [(key, why), ...]}.");
  m.def("convert", &convert, "paths"_a, "out"_a, "namespace"_a = py::none(), "compress"_a = false,
        "threads"_a = py::none(), "progress"_a = py::none(),
        "Converts one or more archives, or directories unpack wrote, into a new VRA archive as "
        "`convert` does; the output takes its name only once complete. Returns the number of "
        "entries.");
  m.def("pack", &pack, "dir"_a, "out"_a, "namespace"_a = py::none(), "compress"_a = false,
        "threads"_a = py::none(), "progress"_a = py::none(),
        "Packs a directory of loose '[ID].[TYPE]' files (both hexadecimal) into a new VRA "
        "archive as `vra-pack` does: the namespace given, or the one the output's name chooses "
        "('eor/cell' when its stem contains 'cell', 'eor/portal' otherwise); files named "
        "otherwise are passed over. The output takes its name only once complete. Returns the "
        "number of files packed.");
  m.def("map", &map, "path"_a, "out"_a, "scale"_a = 1, "objects"_a = false,
        "namespace"_a = py::none(), "threads"_a = py::none(), "progress"_a = py::none(),
        "Draws every landblock's terrain (and with objects, a dot per static object) into a "
        "PNG as `map` does: {'drawn': count, 'skipped': [notice, ...]} (landblocks left out, "
        "as `map` tells them). The output takes its name only once complete.");
}

}  // namespace vandrel::python
