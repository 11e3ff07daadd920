// landblock and landblock-objects-batch: a landblock's terrain and its static
// objects. A landblock L keeps its terrain in file 0xLLLLFFFF and its static
// objects (loose objects, then buildings) in file 0xLLLLFFFE.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "vandrel/common/geometry.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/records/object_line.hpp"
#include "commands/commands.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "io/standard_output.hpp"
#include "io/line_reader.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/common/ordered_stream.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "support/text.hpp"

namespace vandrel::tools {
namespace {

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
  const dat::Archive& archive = opened->archive;
  const std::uint32_t id = opened->id;
  const std::uint32_t terrain_id = terrain_id_for(id);
  const std::uint32_t info_id = info_id_for(terrain_id);
  const dat::NamespaceChoice ns(args.namespace_label);

  if (!args.objects_jsonl) {
    auto terrain_bytes = archive.get_file_in_namespace(ns, terrain_id);
    if (!terrain_bytes) return std::unexpected(Report(terrain_bytes.error()));
    auto terrain = dat::CellLandblock::unpack(*terrain_bytes);
    if (!terrain) return std::unexpected(Report(terrain.error()));
    print_terrain_report(*terrain);
  }

  auto info_bytes = archive.get_file_in_namespace(ns, info_id);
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
  char line[dat::kMaxObjectLine];
  dat::for_each_static_object(
      *info, [&](dat::StaticObjectKind, std::uint32_t object_id, const common::Frame& frame) {
        char* end = dat::write_object_line(line, object_id, frame);
        StandardOutput::get().write({line, static_cast<std::size_t>(end - line)});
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

// The batch reads ids on the calling thread and hands them to the workers in
// chunks; each chunk comes back as the text of its object lines and the skip
// notices between them, written out in input order.

// How many ids a chunk holds at most: handing over one id at a time would
// cost more than fetching it.
constexpr std::size_t kChunkIds = 256;

// One input line to act on: an id to fetch, or a notice already known.
struct BatchItem {
  std::uint32_t id = 0;
  std::string notice;  // not empty: a notice for standard error, no fetch
};

struct BatchChunk {
  std::vector<BatchItem> items;
  std::optional<Report> end;  // the input failed after the items: the run ends
};

// A notice for standard error, after the first `offset` bytes of the text.
// `after_landblock`: a landblock was written since the previous notice (a
// run stops at a landblock once standard output has failed).
struct BatchNotice {
  std::size_t offset = 0;
  bool after_landblock = false;
  std::string text;
};

struct BatchChunkDone {
  std::string text;
  std::vector<BatchNotice> notices;
  bool ends_after_landblock = false;  // a landblock was written after the last notice
  std::optional<Report> end;          // the run ends after this chunk
  std::uint64_t unreadable = 0;
};

// Fetches, decodes and formats the landblocks of one chunk; runs on a worker.
BatchChunkDone run_chunk(const dat::Archive& archive, const dat::NamespaceChoice& namespace_label,
                         BatchChunk& chunk) {
  BatchChunkDone done;
  bool after_landblock = false;
  const auto notice = [&](std::string text) {
    done.notices.push_back({done.text.size(), after_landblock, std::move(text)});
    after_landblock = false;
  };
  for (BatchItem& item : chunk.items) {
    if (!item.notice.empty()) {
      notice(std::move(item.notice));
      continue;
    }
    using P = dat::LandblockProblem;
    const auto landblock = static_cast<std::uint16_t>(item.id >> 16);
    auto bytes = archive.get_file_in_namespace(namespace_label, info_id_for(item.id));
    if (!bytes) {
      if (is_absent(bytes.error())) continue;
      if (fails_every_id(bytes.error())) {
        done.ends_after_landblock = after_landblock;
        done.end = Report(bytes.error());
        return done;
      }
      notice(dat::skip_notice(landblock, {P::Record::Objects, P::Stage::Fetch,
                                               std::move(bytes.error())}) +
             "\n");
      ++done.unreadable;
      continue;
    }
    auto info = dat::LandblockInfo::unpack(*bytes);
    if (!info) {
      notice(dat::skip_notice(landblock, {P::Record::Objects, P::Stage::Unpack,
                                               std::move(info.error())}) +
             "\n");
      ++done.unreadable;
      continue;
    }
    const std::size_t objects = info->objects.size() + info->buildings.size();
    const std::size_t old_size = done.text.size();
    done.text.resize_and_overwrite(old_size + objects * dat::kMaxObjectLine, [&](char* data,
                                                                                 std::size_t) {
      char* out = data + old_size;
      dat::for_each_static_object(
          *info, [&](dat::StaticObjectKind, std::uint32_t object_id, const common::Frame& frame) {
            out = dat::write_object_line(out, object_id, frame, landblock);
          });
      return static_cast<std::size_t>(out - data);
    });
    after_landblock = true;
  }
  done.ends_after_landblock = after_landblock;
  done.end = std::move(chunk.end);
  return done;
}

// Whether reading standard input now could wait for more input to arrive.
bool input_may_wait(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// The loop of the batch; the caller flushes the output whatever it returns.
// Landblocks skipped because their objects could not be read are counted.
CommandResult stream_batch(const dat::Archive& archive, const dat::NamespaceChoice& namespace_label,
                           unsigned threads, StandardOutput& out, std::uint64_t& unreadable) {
  CommandResult result;
  // Writes a chunk's text and notices in order; false when the run ends.
  const auto consume = [&](BatchChunkDone&& done) {
    const std::string_view text = done.text;
    std::size_t written = 0;
    for (const BatchNotice& notice : done.notices) {
      out.write(text.substr(written, notice.offset - written));
      written = notice.offset;
      if (notice.after_landblock && out.error()) return false;
      write_error(notice.text);
    }
    out.write(text.substr(written));
    if (done.ends_after_landblock && out.error()) return false;
    unreadable += done.unreadable;
    if (done.end) {
      result = std::unexpected(std::move(*done.end));
      return false;
    }
    return true;
  };
  common::OrderedStream<BatchChunk, BatchChunkDone> stream(
      threads, 4 * std::size_t{threads},
      [&](BatchChunk& chunk) { return run_chunk(archive, namespace_label, chunk); });

  LineReader input(STDIN_FILENO);
  BatchChunk chunk;
  const auto hand_over = [&] {
    const bool go_on = stream.submit(std::move(chunk), consume);
    chunk = BatchChunk{};
    return go_on;
  };
  for (;;) {
    if (!input.has_buffered_line()) {
      // Before input that may be slow to come, what is known goes out.
      if (!chunk.items.empty() && !hand_over()) return result;
      if (input_may_wait(STDIN_FILENO) && !stream.drain(consume)) return result;
    }
    auto next = input.next();
    if (!next) {
      chunk.end = Report(next.error());
      break;
    }
    if (!*next) break;
    if (input.truncated()) {
      // Too long for any id: shown shortened, and never held whole.
      const std::string_view shown = shown_prefix(**next);
      if (!is_valid_utf8(shown)) {
        chunk.end = Report("stream did not contain valid UTF-8");
        break;
      }
      chunk.items.push_back(
          {0, fmt::format("skip: unparseable landblock id {} (a line longer than {} bytes, "
                          "shortened to its first {})\n",
                          quote(shown), input.max_line(), shown.size())});
      continue;
    }
    const std::string_view raw = **next;
    if (!is_valid_utf8(raw)) {
      chunk.end = Report("stream did not contain valid UTF-8");
      break;
    }
    const std::string_view text = trim_unicode(raw);
    if (text.empty()) continue;

    auto id = parse_id_auto(text);
    if (!id) {
      chunk.items.push_back({0, fmt::format("skip: unparseable landblock id {}\n", quote(text))});
      continue;
    }
    chunk.items.push_back({*id, {}});
    if (chunk.items.size() >= kChunkIds && !hand_over()) return result;
  }
  if (hand_over()) stream.drain(consume);
  return result;
}

}  // namespace

CommandResult run_landblock_objects_batch(const LandblockObjectsBatch& args) {
  auto archive = dat::Archive::open(args.path);
  if (!archive) return std::unexpected(std::move(archive.error()));
  StandardOutput& out = StandardOutput::get();
  std::uint64_t unreadable = 0;
  CommandResult result =
      stream_batch(*archive, dat::NamespaceChoice(args.namespace_label),
                   thread_count(args.threads), out, unreadable);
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
