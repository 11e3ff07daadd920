// The archive view in-process: no FUSE, small archives built here.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/view/piece_stream.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/record_documents.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "vandrel/mount/view.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"
#include "vandrel/testing/world_builder.hpp"

namespace vandrel::mount {
namespace {

using testing::TempDir;

// Member order matters: the view is destroyed before the archive whose address it was opened with.
struct Opened {
  std::unique_ptr<dat::Archive> archive;
  std::unique_ptr<ArchiveView> view;
  std::vector<std::string> notices;
};

// Opens `image` (written as `name`) in a view; the notices are kept.
std::unique_ptr<Opened> open_view(const TempDir& dir, const std::string& name, const std::string& image,
                                  std::uint64_t cache_bytes = 1 << 20) {
  testing::write_file(dir / name, image);
  auto result = std::make_unique<Opened>();
  // These are expectations rather than assertions, because gtest's ASSERT macros need a function
  // that returns void.
  auto archive = dat::Archive::open(dir / name);
  EXPECT_TRUE(archive) << archive.error().message();
  result->archive = std::make_unique<dat::Archive>(std::move(*archive));
  ViewOptions options;
  options.cache_bytes = cache_bytes;
  // The lambda keeps the vector's address, which stays put because Opened lives on the heap behind
  // the unique_ptr.
  auto* notices = &result->notices;
  options.notice = [notices](const std::string& text) { notices->push_back(text); };
  // A one-element array converts to the span of archive pointers that open takes.
  const dat::Archive* archives[] = {result->archive.get()};
  auto view = ArchiveView::open(archives, std::move(options));
  EXPECT_TRUE(view) << view.error().message();
  result->view = std::move(*view);
  return result;
}

// An unresolved path gives the single name "(missing)", so a comparison fails visibly instead of
// matching an empty list.
std::vector<std::string> names(ArchiveView& view, const std::string& path) {
  std::vector<std::string> out;
  const auto dir = view.resolve(path);
  if (!dir) return {"(missing)"};
  // The listing starts at offset 0, and returning true asks for every name.
  view.list(*dir, 0, [&](std::string_view name, NodeId, NodeType, std::uint64_t) {
    out.emplace_back(name);
    return true;
  });
  return out;
}

// The whole file, or "error: {message}".
std::string content(ArchiveView& view, const std::string& path) {
  const auto node = view.resolve(path);
  if (!node) return "(missing)";
  auto file = view.open_file(*node);
  if (!file) return "error: " + file.error().message();
  // The buffer is sized from size() and filled in one read from offset 0, then cut to the count
  // read, so a short read shows as a shorter string.
  std::string out((*file)->size(), '\0');
  auto got = (*file)->read(0, std::as_writable_bytes(std::span(out)));
  if (!got) return "error: " + got.error().message();
  out.resize(*got);
  return out;
}

// ru_maxrss is the process's peak resident size, in kibibytes on Linux; only the difference of two
// readings is used.
long peak_rss_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ArchiveViewTest, ACellArchiveServesItsLandblocksAndNoWeenies) {
  TempDir dir;
  auto cell = testing::DatBuilder::cell();
  for (const std::uint16_t landblock : {0xA9B4, 0xFFFF}) {  // one on the grid, one off it
    cell.add(testing::terrain_id(landblock),
             testing::encode_cell_landblock(testing::sample_terrain(landblock, false)));
  }
  cell.add(0x0E31011E, std::string(64, 'c'));  // an indoor cell with a weenie table's top byte
  auto v = open_view(dir, "cell.dat", cell.build().image);
  auto& view = *v->view;
  // The one subdirectory comes before the files, and the files are in name order. A cell archive
  // still lists every records table.
  EXPECT_EQ(names(view, "eor/cell/records"), (std::vector<std::string>{
      "landblocks", "archives.jsonl", "entries.jsonl", "landblocks.jsonl", "objects.jsonl",
      "spells.jsonl", "weenie_bool.jsonl", "weenie_data_id.jsonl", "weenie_float.jsonl",
      "weenie_instance_id.jsonl", "weenie_int.jsonl", "weenie_int64.jsonl", "weenie_string.jsonl",
      "weenies.jsonl"}));
  EXPECT_EQ(names(view, "eor/cell/records/landblocks"), (std::vector<std::string>{"A9B4.json", "FFFF.json"}));
  EXPECT_TRUE(content(view, "eor/cell/records/landblocks/FFFF.json")
                  .starts_with(R"({"landblock":"0xFFFF","id":"0xFFFFFFFF","has_objects":false,"terrain":[)"));
  // by-landblock groups by the high 16 bits of each id, so the indoor cell 0x0E31011E adds 0E31
  // beside the two terrains.
  EXPECT_EQ(names(view, "eor/cell/by-landblock"), (std::vector<std::string>{"0E31", "A9B4", "FFFF"}));
  // There is no weenie table, so weenies.jsonl reads as empty rather than as an error.
  EXPECT_EQ(content(view, "eor/cell/records/weenies.jsonl"), "");
  // The raw name is the id, a dot and a suffix. The suffix is taken from the name listed under
  // by-landblock/0E31, past its first nine characters: eight hex digits and the dot.
  EXPECT_EQ(content(view, "eor/cell/raw/0E31011E." + names(view, "eor/cell/by-landblock/0E31")[0].substr(9)),
            std::string(64, 'c'));
  EXPECT_TRUE(v->notices.empty());
}

TEST(ArchiveViewTest, PortalFilesAreNamedByContentAndDamageIsNamedOnce) {
  TempDir dir;
  const auto sword = [](std::uint32_t id) {
    return testing::WeenieTableBuilder(id).add(1234, testing::WeenieBuilder(1234, 6).name("Sword")).build();
  };
  // The cut table is the second sword table truncated to half the first table's length, so
  // decoding it runs out of bytes.
  const std::string table = sword(0x0E000003);
  const std::string cut = sword(0x0E000005).substr(0, table.size() / 2);
  auto portal = testing::DatBuilder::portal();
  portal.add(0x06000002, std::string(40, 'x'))  // a texture that holds no JPEG
      .add(0x0E000003, table)
      .add(0x0E000005, cut)  // a weenie table cut short
      .add_raw(0x0E000002, std::string("\xC8\x0B\x00\x00\x00", 5), 1);  // declares 3016 bytes, expands to none
  auto v = open_view(dir, "portal.dat", portal.build().image);
  auto& view = *v->view;
  // native/ lists only the texture, and its extension comes from its content.
  EXPECT_EQ(names(view, "eor/portal/native"), (std::vector<std::string>{"06000002.bin"}));
  EXPECT_EQ(content(view, "eor/portal/native/06000002.bin"), std::string(40, 'x'));
  // Weenie directories are wcid / 1000, so wcid 1234 lives under 1; only the intact table adds a
  // weenie.
  EXPECT_EQ(names(view, "eor/portal/records/weenies"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(names(view, "eor/portal/records/weenies/1"), (std::vector<std::string>{"1234.json"}));
  EXPECT_NE(content(view, "eor/portal/records/weenies/1/1234.json").find("\"name\":\"Sword\""), std::string::npos);
  // The damaged entry's size is its declared length, read alone; its content is an error.
  const auto damaged = view.resolve("eor/portal/raw/0E000002.E");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(view.attributes(*damaged)->size, 3016u);
  // The error returns on each of the two reads, yet the count below shows it was named only once.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(content(view, "eor/portal/raw/0E000002.E").starts_with("error: "));
  // Both damaged tables were named when the weenies were listed, each once.
  ASSERT_EQ(v->notices.size(), 2u);
  // Each notice starts with the archive's file name, then the path in the view, then the error.
  EXPECT_EQ(v->notices[0], "portal.dat: eor/portal/raw/0E000002.E: Corruption detected: Decompressed size "
                           "mismatch for 0x0E000002: expected 3016, got 0");
  EXPECT_EQ(v->notices[1], "portal.dat: eor/portal/raw/0E000005.E: Binary read error: failed to fill whole buffer");
  // No notice may span lines or carry an escape character.
  for (const auto& notice : v->notices) {
    EXPECT_EQ(notice.find_first_of("\n\x1b"), std::string::npos) << notice;
  }
}

// The view's record documents are the record model's documents of the same
// records, the ones dump's rows and the Python module are made from.
TEST(ArchiveViewTest, RecordDocumentsAreTheRecordModels) {
  TempDir dir;
  const testing::SmallWorld world = testing::write_small_world(dir.path());
  auto portal = dat::Archive::open(world.portal);
  auto cell = dat::Archive::open(world.cell);
  ASSERT_TRUE(portal && cell);
  const dat::Archive* archives[] = {&*portal, &*cell};
  std::vector<std::string> notices;
  ViewOptions options;
  options.notice = [&notices](const std::string& text) { notices.push_back(text); };
  auto opened = ArchiveView::open(archives, std::move(options));
  ASSERT_TRUE(opened);
  ArchiveView& view = **opened;

  // Weenies: every class of every table, the later table's where two hold one.
  std::map<std::uint32_t, std::string> weenies;
  // The expected documents are built straight from the record model, apart from the view.
  auto list = dat::list_entries(*portal);
  ASSERT_TRUE(list);
  for (const dat::WeenieTablePosition& at : dat::weenie_table_positions(*list)) {
    const dat::ArchiveEntry& entry = list->entries[at.index];
    auto table = dat::read_weenie_table_entry(*portal, entry);
    ASSERT_TRUE(table);
    // An entry that is not a weenie table gives an empty optional and is skipped.
    if (!*table) continue;
    for (const auto& [key, weenie] : dat::weenies_by_key(std::move(**table))) {
      // Each document is rendered with the id of the table entry that holds the weenie.
      weenies[key] = dat::json_line([&](dat::RecordSink& s) { dat::describe_weenie(s, weenie, entry.id); });
    }
  }
  ASSERT_FALSE(weenies.empty());
  std::size_t listed = 0;
  // Files are counted across every thousand-directory, so the total can be checked against the
  // distinct wcids.
  for (const auto& thousand : names(view, "eor/portal/records/weenies")) {
    listed += names(view, "eor/portal/records/weenies/" + thousand).size();
  }
  EXPECT_EQ(listed, weenies.size());
  for (const auto& [wcid, document] : weenies) {
    EXPECT_EQ(content(view, fmt::format("eor/portal/records/weenies/{}/{}.json", wcid / 1000, wcid)), document);
  }

  // Landblocks: the terrain and the static objects beside it; a landblock
  // whose object record is damaged reads as an error and is named once.
  const auto files = names(view, "eor/cell/records/landblocks");
  ASSERT_FALSE(files.empty());
  std::size_t damaged = 0;
  for (const std::string& file : files) {
    // The first four characters of a name such as A9B4.json are the landblock in hex.
    const auto landblock = static_cast<std::uint16_t>(std::stoul(file.substr(0, 4), nullptr, 16));
    // The terrain is read from the cell archive directly, not through the view.
    const auto terrain = dat::CellLandblock::unpack(
        *cell->get_file_in_namespace({}, dat::terrain_file_id(landblock)));
    ASSERT_TRUE(terrain);
    std::optional<dat::LandblockInfo> info;
    // A landblock without an info record is described with a null info pointer. One whose info
    // fails to decode must read as an error in the view.
    if (auto bytes = cell->get_file_in_namespace({}, dat::landblock_info_file_id(landblock))) {
      auto decoded = dat::LandblockInfo::unpack(*bytes);
      if (!decoded) {
        ++damaged;
        EXPECT_TRUE(content(view, "eor/cell/records/landblocks/" + file).starts_with("error: ")) << file;
        continue;
      }
      info = std::move(*decoded);
    }
    EXPECT_EQ(content(view, "eor/cell/records/landblocks/" + file),
              dat::json_line([&](dat::RecordSink& s) {
                dat::describe_landblock(s, landblock, *terrain, dat::LandblockObjects::List,
                                        info ? &*info : nullptr);
              }))
        << file;
  }
  // The small world holds exactly one damaged info record, and its notice is the only one.
  EXPECT_EQ(damaged, 1u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].find_first_of("\n\x1b"), std::string::npos) << notices[0];
}

TEST(ArchiveViewTest, CollidingLabelsAreRefused) {
  TempDir dir;
  // The two labels a/. and a/.. both come to the directory a/_, so opening the view must fail.
  const std::string image = testing::crafted_vra({{"a/.", 0x06000001, 6, "one"}, {"a/..", 0x06000001, 6, "two"}});
  testing::write_file(dir / "same.vra", image);
  auto archive = dat::Archive::open(dir / "same.vra");
  ASSERT_TRUE(archive);
  const dat::Archive* archives[] = {&*archive};
  const auto view = ArchiveView::open(archives, {});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(),
            "Refusing to mount: the directory \"a/_\" of namespace \"a/..\" is already another namespace's");
}

TEST(ArchiveViewTest, MemoryStaysWithinTheCacheWhateverEntriesDeclare) {
  TempDir dir;
  // Every table uses the same frame; the notice below gives its declared size as 4294967295 bytes.
  const std::string bomb = testing::rle_zstd_frame(0xFFFFFFFF);
  std::vector<testing::CraftedEntry> entries;
  // The eight tables are ids 0x0E000001 to 0x0E000008, each of type 0x0E.
  for (std::uint32_t k = 1; k <= 8; ++k) entries.push_back({"eor/portal", 0x0E000000 + k, 0x0E, bomb, 1, 0xFFFFFFFF});
  // This entry is 256 MiB (268435456 bytes), far more than the 16 MiB cache, so it must be served
  // by range.
  entries.push_back({"eor/portal", 0x10000001, 0x10, testing::rle_zstd_frame(256u << 20), 1, 256u << 20});
  auto v = open_view(dir, "bomb.vra", testing::crafted_vra(entries), 16u << 20);
  auto& view = *v->view;
  // Peak RSS before the reads; the last check allows at most 64 << 10 KiB, that is 64 MiB, above
  // it.
  const long before = peak_rss_kib();
  // The weenie tables would not fit: each is named, none is expanded.
  EXPECT_EQ(names(view, "eor/portal/records/weenies"), std::vector<std::string>{});
  ASSERT_EQ(v->notices.size(), 8u);
  EXPECT_EQ(v->notices[0], "bomb.vra: eor/portal/raw/0E000001.E: Entry 0x0E000001 declares 4294967295 bytes, more than "
                           "the cache of 16777216 bytes holds");
  // The tables whose walk would read the bomb whole read as errors; the others read.
  for (const char* table : {"weenies", "weenie_int"}) {
    // These two tables need the weenie tables whole, so even their attributes fail.
    EXPECT_FALSE(view.attributes(*view.resolve(fmt::format("eor/portal/records/{}.jsonl", table)))) << table;
  }
  // entries.jsonl still reads; its first 13 characters are exactly {"archive_id".
  EXPECT_EQ(content(view, "eor/portal/records/entries.jsonl").substr(0, 13), R"({"archive_id")");
  // The 256 MiB entry reads whole by range, two opens at once.
  const auto node = view.resolve("eor/portal/raw/10000001.10");
  ASSERT_TRUE(node);
  // The two opens of one node are separate files, each with its own position.
  auto first = view.open_file(*node);
  auto second = view.open_file(*node);
  ASSERT_TRUE(first && second);
  // The first open is read in 1 MiB steps until a zero count. Each step also reads 4 KiB from the
  // second open at half the offset, always ahead of where it last stopped, so two streams over one
  // entry run at once.
  std::vector<std::byte> buffer(1 << 20);
  std::uint64_t total = 0;
  for (std::uint64_t at = 0;; at += buffer.size()) {
    auto got = (*first)->read(at, buffer);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    total += *got;
    // The last byte of each chunk must be z.
    ASSERT_EQ(buffer[*got - 1], std::byte{'z'});
    ASSERT_TRUE((*second)->read(at / 2, std::span(buffer).first(4096)));
  }
  // The total must come to the full declared 256 MiB.
  EXPECT_EQ(total, 256u << 20);
  // A bomb entry reads from its start without being expanded whole.
  const auto raw = view.resolve("eor/portal/raw/0E000001.E");
  ASSERT_TRUE(raw);
  // The size is the declared 0xFFFFFFFF, found without expanding anything.
  EXPECT_EQ(view.attributes(*raw)->size, 0xFFFFFFFFu);
  auto bombed = view.open_file(*raw);
  ASSERT_TRUE(bombed);
  // A 1 MiB read at offset 1 MiB must fill the buffer, reading on through the first MiB without
  // holding all of it.
  EXPECT_EQ(*(*bombed)->read(1 << 20, buffer), buffer.size());
  EXPECT_LT(peak_rss_kib() - before, 64 << 10);
}

// A stored entry's content is its stored bytes: an index that says another
// size for it changes neither its size in the view nor what reads.
TEST(ArchiveViewTest, AStoredEntrysSizeIsItsStoredBytes) {
  TempDir dir;
  // One entry declares fewer than its ten stored bytes and the other declares 5 MiB.
  auto v = open_view(dir, "sizes.vra",
                     testing::crafted_vra({{"eor/portal", 0x06000001, 6, "0123456789", 0, 3},
                                           {"eor/portal", 0x06000002, 6, "0123456789", 0, 5u << 20}}));
  auto& view = *v->view;
  for (const char* path : {"eor/portal/raw/06000001.6", "eor/portal/raw/06000002.6"}) {
    const auto node = view.resolve(path);
    ASSERT_TRUE(node) << path;
    EXPECT_EQ(view.attributes(*node)->size, 10u) << path;
    EXPECT_EQ(content(view, path), "0123456789") << path;
  }
}

// A document is made once while the cache keeps it: finding its size makes
// it, and opening it after reads nothing more from the archive.
TEST(ArchiveViewTest, ADocumentIsMadeOnceForItsSizeAndItsReads) {
  TempDir dir;
  auto cell = testing::DatBuilder::cell();
  cell.add(testing::terrain_id(0xA9B4), testing::encode_cell_landblock(testing::sample_terrain(0xA9B4, false)));
  const std::string image = cell.build().image;
  auto v = open_view(dir, "cell.dat", image);
  auto& view = *v->view;
  const auto node = view.resolve("eor/cell/records/landblocks/A9B4.json");
  ASSERT_TRUE(node);
  // Finding the size generates the document, which the cache then keeps.
  const auto size = view.attributes(*node);
  ASSERT_TRUE(size);
  // The archive file is overwritten with zeros of the same length, so the content read next must
  // come from the cache.
  testing::write_file(dir / "cell.dat", std::string(image.size(), '\0'));
  const std::string json = content(view, "eor/cell/records/landblocks/A9B4.json");
  EXPECT_TRUE(json.starts_with(R"({"landblock":"0xA9B4")")) << json;
  // The length read matches the size reported before the overwrite.
  EXPECT_EQ(json.size(), size->size);
}

// A file served by range reads nothing past its end, however often asked.
TEST(ArchiveViewTest, AStreamedFileReadsNothingPastItsEnd) {
  TempDir dir;
  const std::string big(10000, 'b');
  // A 10000-byte entry with a 4096-byte cache cannot be held whole, so it is streamed.
  auto v = open_view(dir, "big.vra", testing::crafted_vra({{"eor/portal", 0x06000001, 6, big}}), 4096);
  auto& view = *v->view;
  const auto node = view.resolve("eor/portal/raw/06000001.6");
  ASSERT_TRUE(node);
  auto file = view.open_file(*node);
  ASSERT_TRUE(file);
  std::vector<std::byte> buffer(big.size());
  EXPECT_EQ(*(*file)->read(0, buffer), big.size());
  // Reads at the end, repeated, each return zero bytes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*(*file)->read(big.size(), buffer), 0u) << i;
}

TEST(PieceStreamTest, EveryPieceIsTakenOnceWhateverRunsFirst) {
  // The test runs once with no head start and once giving the producer time to hand over its first
  // piece before next() is first called, the case that given_ guards.
  for (const int head_start_ms : {0, 20}) {
    PieceStream stream([](const dat::PieceSink& sink) -> dat::DatResult<void> {
      for (char c = 'a'; c <= 'e'; ++c) {
        const std::string piece(3, c);
        // A failed hand-over is returned at once, as a stopped stream needs.
        if (auto handed = sink(std::as_bytes(std::span(piece))); !handed) return handed;
      }
      return {};
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(head_start_ms));
    std::string taken;
    for (;;) {
      auto piece = stream.next();
      ASSERT_TRUE(piece);
      if (!*piece) break;
      taken.append(reinterpret_cast<const char*>((*piece)->data()), (*piece)->size());
    }
    // The result must be five pieces of three bytes each, in order, with none repeated or lost.
    EXPECT_EQ(taken, "aaabbbcccdddeee") << head_start_ms;
  }
}

}  // namespace
}  // namespace vandrel::mount
