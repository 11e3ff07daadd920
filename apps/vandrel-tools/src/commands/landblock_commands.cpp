// landblock and landblock-objects-batch: a landblock's terrain and its static
// objects. A landblock L keeps its terrain in file 0xLLLLFFFF and its static
// objects (loose objects, then buildings) in file 0xLLLLFFFE.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/common/geometry.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/line_reader.hpp"
#include "vandrel/tools/provider.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

using common::append_plain_f32;

// A base id such as 0xA9B40000 names the landblock's terrain file.
std::uint32_t terrain_id_for(std::uint32_t id) {
  return (id & 0xFFFF) == 0 ? dat::terrain_file_id(dat::landblock_of(id)) : id;
}
std::uint32_t info_id_for(std::uint32_t id) {
  return dat::landblock_info_file_id(dat::landblock_of(id));
}

// Most landblocks have no static-object file; any other failure to fetch it
// is a real error and must not pass for "no objects".
bool is_absent(const dat::DatError& error) { return error.kind() == dat::DatErrorKind::NotFound; }

// A lookup failure that does not depend on the id (an invalid namespace label,
// or an archive of several namespaces read without one) would fail every
// landblock of a batch alike.
bool fails_every_id(const dat::DatError& error) {
  return error.kind() == dat::DatErrorKind::InvalidNamespace ||
         error.kind() == dat::DatErrorKind::NamespaceRequired;
}

// Calls f(id, frame) for each static object: the loose objects in record
// order, then the buildings.
template <class F>
void for_each_static_object(const dat::LandblockInfo& info, F&& f) {
  for (const auto& stab : info.objects) f(stab.id, stab.frame);
  for (const auto& building : info.buildings) f(building.model_id, building.frame);
}

// The members after "lb" of one object line, closing brace and newline
// included. Written piece by piece: the batch writes millions of them.
void append_object_members(std::string& out, std::uint32_t id, const common::Frame& frame) {
  const auto& o = frame.origin;
  const auto& q = frame.orientation;
  out += "\"id\":\"0x";
  append_hex(out, id, 8);
  out += "\",\"x\":";
  append_plain_f32(out, o.x);
  out += ",\"y\":";
  append_plain_f32(out, o.y);
  out += ",\"z\":";
  append_plain_f32(out, o.z);
  out += ",\"qw\":";
  append_plain_f32(out, q.w);
  out += ",\"qx\":";
  append_plain_f32(out, q.x);
  out += ",\"qy\":";
  append_plain_f32(out, q.y);
  out += ",\"qz\":";
  append_plain_f32(out, q.z);
  out += ",\"scale\":1.0}\n";
}

void print_terrain_report(const dat::CellLandblock& terrain) {
  print_out("Landblock ID:   {:08X}\n", terrain.id);
  print_out("Has Objects:     {}\n", terrain.has_objects);
  print_out("Terrain Vertices: {}\n", terrain.terrain.size());
  print_out("Height Vertices:  {}\n", terrain.height.size());
  print_out("\nHeightmap (9x9):\n");
  // i runs across, j upwards: the first row printed is j = 8.
  constexpr std::size_t kSide = dat::CellLandblock::kGridSide;
  for (std::size_t row = 0; row < kSide; ++row) {
    std::string line;
    for (std::size_t i = 0; i < kSide; ++i) {
      fmt::format_to(std::back_inserter(line), "{:3} ",
                     terrain.height[kSide * i + (kSide - 1 - row)]);
    }
    line += '\n';
    print_out("{}", line);
  }
}

void print_info_summary(std::uint32_t info_id, const dat::LandblockInfo& info) {
  print_out("\nLandblock Info ({:08X}):\n", info_id);
  print_out("Objects:   {}\n", info.objects.size());
  print_out("Buildings: {}\n", info.buildings.size());
  for (const auto& building : info.buildings) {
    print_out("  Building model: {:08X} at {}\n", building.model_id,
               common::diagnostic_text(building.frame.origin));
  }
}

}  // namespace

CommandResult run_landblock(const Landblock& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Provider& provider = opened->provider;
  const std::uint32_t id = opened->id;
  const std::uint32_t terrain_id = terrain_id_for(id);
  const std::uint32_t info_id = info_id_for(terrain_id);
  const NamespaceArg ns(args.namespace_label);

  if (!args.objects_jsonl) {
    auto terrain_bytes = provider.get_file_in_namespace(ns, terrain_id);
    if (!terrain_bytes) return std::unexpected(Report(terrain_bytes.error()));
    auto terrain = dat::CellLandblock::unpack(*terrain_bytes);
    if (!terrain) return std::unexpected(Report(terrain.error()));
    print_terrain_report(*terrain);
  }

  auto info_bytes = provider.get_file_in_namespace(ns, info_id);
  if (!info_bytes) {
    if (is_absent(info_bytes.error())) return {};
    return std::unexpected(Report(info_bytes.error()));
  }
  auto info = dat::LandblockInfo::unpack(*info_bytes);
  if (!info) return std::unexpected(Report(info.error()));

  if (!args.objects_jsonl) {
    print_info_summary(info_id, *info);
    return {};
  }
  std::string line;
  for_each_static_object(*info, [&](std::uint32_t object_id, const common::Frame& frame) {
    line.clear();
    line += '{';
    append_object_members(line, object_id, frame);
    print_out("{}", line);
  });
  return {};
}

namespace {

// How much of an over-long input line a notice shows.
constexpr std::size_t kShownPrefix = 32;

// The first bytes of a text, cut back to a UTF-8 character boundary.
std::string_view shown_prefix(std::string_view text) {
  std::size_t cut = std::min(text.size(), kShownPrefix);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return text.substr(0, cut);
}

// The loop of the batch; the caller flushes the output whatever it returns.
// Landblocks skipped because their objects could not be read are counted.
CommandResult stream_batch(const Provider& provider, const NamespaceArg& namespace_label,
                           StandardOutput& out, std::uint64_t& unreadable) {
  LineReader input(STDIN_FILENO);
  std::string lines;
  for (;;) {
    auto next = input.next();
    if (!next) return std::unexpected(Report(next.error()));
    if (!*next) return {};
    if (input.truncated()) {
      // Too long for any id: shown shortened, and never held whole.
      const std::string_view shown = shown_prefix(**next);
      if (!is_valid_utf8(shown)) {
        return std::unexpected(Report("stream did not contain valid UTF-8"));
      }
      print_error(
          "skip: unparseable landblock id {} (a line longer than {} bytes, shortened to its "
          "first {})\n",
          quote(shown), input.max_line(), shown.size());
      continue;
    }
    const std::string_view raw = **next;
    if (!is_valid_utf8(raw)) return std::unexpected(Report("stream did not contain valid UTF-8"));
    const std::string_view text = trim_unicode(raw);
    if (text.empty()) continue;

    auto id = parse_id_auto(text);
    if (!id) {
      print_error("skip: unparseable landblock id {}\n", quote(text));
      continue;
    }
    const std::uint32_t landblock = *id >> 16;
    auto bytes = provider.get_file_in_namespace(namespace_label, info_id_for(*id));
    if (!bytes) {
      if (is_absent(bytes.error())) continue;
      if (fails_every_id(bytes.error())) return std::unexpected(Report(bytes.error()));
      print_error("skip: 0x{:04X} LandblockInfo fetch failed: {}\n", landblock,
                 bytes.error().message());
      ++unreadable;
      continue;
    }
    auto info = dat::LandblockInfo::unpack(*bytes);
    if (!info) {
      print_error("skip: 0x{:04X} LandblockInfo unpack failed: {}\n", landblock,
                 info.error().message());
      ++unreadable;
      continue;
    }
    lines.clear();
    for_each_static_object(*info, [&](std::uint32_t object_id, const common::Frame& frame) {
      lines += "{\"lb\":\"0x";
      append_hex(lines, landblock, 4);
      lines += "\",";
      append_object_members(lines, object_id, frame);
    });
    out.write(lines);
    if (out.error()) return {};
  }
}

}  // namespace

CommandResult run_landblock_objects_batch(const LandblockObjectsBatch& args) {
  auto provider = Provider::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  StandardOutput& out = StandardOutput::get();
  std::uint64_t unreadable = 0;
  CommandResult result =
      stream_batch(*provider, NamespaceArg(args.namespace_label), out, unreadable);
  // What was produced goes out also when the run ends with an error.
  out.flush();
  if (!result) return result;
  // The batch reports a lost output with the system's error alone.
  if (out.error()) return std::unexpected(Report(*out.error()));
  // A landblock that could not be read is a failure, though the run went on.
  if (unreadable > 0) {
    return std::unexpected(
        Report(fmt::format("landblocks that could not be read: {}", unreadable)));
  }
  return {};
}

}  // namespace vandrel::tools
