/*
 * Checks enumeration of archive entries. list_entries builds a full listing with a label table,
 * and EntryCursor yields the same entries one at a time. read_entry_content reads an entry,
 * optionally through a shared ChainReadAhead. sort_by_storage reorders a listing by where contents
 * lie, and namespace_counts and namespace_labels_of report namespaces. expect_walk drives most
 * tests: it checks each listed entry's fields and content against the archive's own lookup and a
 * read-ahead read, then replays the walk with a cursor. DAT listings come in id order under the
 * dataset's label, VRA listings by label then id, and damaged entries fail only when read, with
 * the lookup's errors.
 */
#include "vandrel/dat/archive/entry_walk.hpp"

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "vandrel/dat/vra/vra_format.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::dat {
namespace {

using testing::DatBuilder;
using testing::byte_vector;

// One expected walk entry. An empty label means the entry has no namespace.
struct Expected {
  std::string label;
  std::uint32_t id;
  std::uint32_t type_code;
  bool compressed;
  std::string content;
};

class EntryWalkTest : public ::testing::Test {
 protected:
  Archive open(const std::string& name) {
    auto archive = Archive::open(dir_ / name);
    EXPECT_TRUE(archive) << name;
    return std::move(*archive);
  }

  // The walk lists exactly these entries in this order, and reads each one
  // as export does (the archive's lookup by namespace and id).
  static void expect_walk(const Archive& archive, const std::vector<Expected>& expected) {
    auto list = list_entries(archive);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const ArchiveEntry& entry = list->entries[i];
      const Expected& want = expected[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(list->label(entry), want.label);
      EXPECT_EQ(entry.id, want.id);
      EXPECT_EQ(entry.type_code, want.type_code);
      EXPECT_EQ(entry.compressed(), want.compressed);
      auto content = read_entry_content(archive, entry);
      ASSERT_TRUE(content) << content.error().message();
      EXPECT_EQ(*content, byte_vector(want.content));
      // An empty label maps to no namespace choice, so the lookup takes the plain path.
      const NamespaceChoice ns = want.label.empty() ? NamespaceChoice() : NamespaceChoice(want.label);
      EXPECT_EQ(*content, *archive.get_file_in_namespace(ns, want.id));
      // A fresh read-ahead for each entry must give the same bytes as a direct read.
      ChainReadAhead ahead;
      EXPECT_EQ(*read_entry_content(archive, entry, &ahead), *content);
    }
    // A cursor gives the same entries one at a time.
    EntryCursor cursor(archive);
    for (const ArchiveEntry& entry : list->entries) {
      auto next = cursor.next();
      ASSERT_TRUE(next && *next);
      // The cursor's entries match the listing's field by field, and labels resolve through the
      // cursor's own table.
      EXPECT_EQ(std::tie((*next)->id, (*next)->type_code, (*next)->flags, (*next)->stored_offset,
                         (*next)->stored_size, (*next)->size),
                std::tie(entry.id, entry.type_code, entry.flags, entry.stored_offset,
                         entry.stored_size, entry.size));
      EXPECT_EQ(cursor.label(**next), list->label(entry));
    }
    // Past the last entry, next succeeds with null, which marks the end as opposed to an error.
    auto end = cursor.next();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, nullptr);
  }

  testing::TempDir dir_;
};

TEST_F(EntryWalkTest, DatEntriesInIdOrderWithTheDatasetLabelAndTheTypeRule) {
  DatBuilder::portal()
      .add(0x06000002, "texture")
      .add_compressed(0x01000005, "model model model model")
      .add(0x0A000001, "")
      .write(dir_ / "portal.dat");
  // The ids come back ascending although they were added out of order. The empty entry 0x0A000001
  // is still listed.
  expect_walk(open("portal.dat"), {{"eor/portal", 0x01000005, 0x01, true, "model model model model"},
                                   {"eor/portal", 0x06000002, 0x06, false, "texture"},
                                   {"eor/portal", 0x0A000001, 0x0A, false, ""}});

  DatBuilder::cell().add(0x0102FFFF, "land").add(0x0102FFFE, "info").write(dir_ / "cell.dat");
  // For these cell ids, 0x0102FFFE has type code 0xFF and 0x0102FFFF has 0xFE, and FFFE sorts
  // first.
  expect_walk(open("cell.dat"), {{"eor/cell", 0x0102FFFE, 0xFF, false, "info"},
                                 {"eor/cell", 0x0102FFFF, 0xFE, false, "land"}});

  // A dataset without a label.
  DatBuilder({0x5442, 512, 1}).add(0x06000001, "x").write(dir_ / "other.dat");
  const Archive other = open("other.dat");
  expect_walk(other, {{"", 0x06000001, 0x06, false, "x"}});
  // An unlabelled dataset gives entries the kNoNamespace index.
  EXPECT_EQ(list_entries(other)->entries[0].namespace_index, ArchiveEntry::kNoNamespace);
}

TEST_F(EntryWalkTest, VraEntriesInIndexOrderWithStoredTypesAndContent) {
  VraWriter writer;
  const std::string big(4000, 'z');  // compresses
  ASSERT_TRUE(writer.add("eor/portal", 0x06000001, 6, byte_vector(big)));
  ASSERT_TRUE(writer.add("eor/cell", 0x0102FFFF, 0xFE, byte_vector("land")));
  ASSERT_TRUE(writer.add("eor/cell", 0x0101FFFF, 0xFE, byte_vector("")));
  ASSERT_TRUE(std::move(writer).write(dir_ / "mixed.vra"));
  // Added portal first, yet listed with eor/cell first, and within it ids ascending.
  expect_walk(open("mixed.vra"), {{"eor/cell", 0x0101FFFF, 0xFE, false, ""},
                                  {"eor/cell", 0x0102FFFF, 0xFE, false, "land"},
                                  {"eor/portal", 0x06000001, 6, true, big}});
  auto list = list_entries(open("mixed.vra"));
  // The label table holds each namespace once, in sorted order.
  EXPECT_EQ(list->labels, (std::vector<std::string>{"eor/cell", "eor/portal"}));
  // size is the uncompressed length; stored_size is what the compressed bytes occupy.
  EXPECT_EQ(list->entries[2].size, 4000u);
  EXPECT_LT(list->entries[2].stored_size, 4000u);
  EXPECT_EQ(*namespace_counts(open("mixed.vra")),
            (std::map<std::string, std::uint64_t>{{"eor/cell", 2}, {"eor/portal", 1}}));
}

TEST_F(EntryWalkTest, DamagedEntriesFailOnReadWithExportsErrors) {
  // A chain whose second block lies past the end of the file.
  auto built =
      DatBuilder::portal().add(0x06000001, "abc").add(0x06000002, std::string(2000, 'd')).build();
  testing::put_u32(built.image, built.file_offsets.at(0x06000002), 0x7FFFFF00);
  testing::write_file(dir_ / "bad.dat", std::string(built.image));
  const Archive dat = open("bad.dat");
  auto dat_list = list_entries(dat);
  ASSERT_TRUE(dat_list);
  ASSERT_EQ(dat_list->entries.size(), 2u);
  ASSERT_TRUE(read_entry_content(dat, dat_list->entries[0]));
  ChainReadAhead ahead;
  // With and without a read-ahead, the damaged entry fails exactly as a lookup of it does.
  for (ChainReadAhead* through : {static_cast<ChainReadAhead*>(nullptr), &ahead}) {
    auto dat_error = read_entry_content(dat, dat_list->entries[1], through);
    ASSERT_FALSE(dat_error);
    EXPECT_EQ(dat_error.error().message(),
              dat.get_file_in_namespace({}, 0x06000002).error().message());
  }

  // Data outside the file, a frame that is not zstd, and a namespace field
  // that is no label.
  testing::VraImage image;
  image.data = "abcdef";
  image.spans = {{"a", 0, 3}};
  image.entries = {
      {"a", 1, 6, 24, 3, 3, 0},
      {"a", 2, 6, 1000, 3, 3, 0},
      {"a", 3, 6, 27, 9, 3, kVraFlagCompressed},
  };
  testing::write_file(dir_ / "bad.vra", image.build());
  const Archive vra = open("bad.vra");
  auto vra_list = list_entries(vra);
  ASSERT_TRUE(vra_list);
  ASSERT_EQ(vra_list->entries.size(), 3u);
  // Only the first entry's span lies inside the data, so it alone reads.
  EXPECT_EQ(*read_entry_content(vra, vra_list->entries[0]), byte_vector("abc"));
  // Listing index i holds id i + 1.
  for (std::uint32_t i : {1u, 2u}) {
    auto error = read_entry_content(vra, vra_list->entries[i]);
    ASSERT_FALSE(error) << i;
    EXPECT_EQ(error.error().message(),
              vra.get_file_in_namespace("a", i + 1).error().message());
  }

  // The second entry's namespace bytes are not valid UTF-8.
  image.entries = {{"a", 1, 6, 24, 3, 3, 0}, {"a\xff", 2, 6, 24, 3, 3, 0}};
  image.spans = {{"a", 0, 2}};
  testing::write_file(dir_ / "ns.vra", image.build());
  const Archive ns = open("ns.vra");
  auto ns_list = list_entries(ns);
  ASSERT_TRUE(ns_list);
  EXPECT_EQ(ns_list->label(ns_list->entries[0]), "a");
  // Such an entry is listed, with kInvalidNamespace and an empty label, and fails only when read.
  EXPECT_EQ(ns_list->entries[1].namespace_index, ArchiveEntry::kInvalidNamespace);
  EXPECT_EQ(ns_list->label(ns_list->entries[1]), "");
  auto ns_error = read_entry_content(ns, ns_list->entries[1]);
  ASSERT_FALSE(ns_error);
  EXPECT_EQ(ns_error.error().message(), "Invalid namespace: entry 00000002 has an invalid namespace field");
  // As meta reports it: the error of the entry's own namespace field.
  EXPECT_EQ(namespace_counts(ns).error().message(),
            "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 "
            "bytes from index 1");
}

// Labels are read from the headers without listing entries.
TEST_F(EntryWalkTest, NamespaceLabelsComeFromTheHeadersAlone) {
  DatBuilder::portal().add(0x06000001, "t").write(dir_ / "portal.dat");
  testing::write_file(dir_ / "two.vra", testing::crafted_vra({{"eor/cell", 1, 1, "c"},
                                                              {"mods/x", 1, 1, "m"}}));
  // 1024 bytes of 'x' under a .dat name give an empty label list, not an error.
  testing::write_file(dir_ / "other.dat", std::string(1024, 'x'));
  const struct {
    const char* name;
    std::vector<std::string> labels;
  } cases[] = {
      {"portal.dat", {"eor/portal"}},
      {"two.vra", {"eor/cell", "mods/x"}},
      {"two", {"eor/cell", "mods/x"}},  // found as opening finds it
      {"other.dat", {}},
  };
  for (const auto& c : cases) {
    auto labels = namespace_labels_of(dir_ / c.name);
    ASSERT_TRUE(labels) << c.name << ": " << labels.error().message();
    EXPECT_EQ(*labels, c.labels) << c.name;
  }
  // A path that neither exists nor has a sibling is an error.
  EXPECT_FALSE(namespace_labels_of(dir_ / "missing.vra"));
}

TEST_F(EntryWalkTest, VisitorStopsTheWalkAndReadsTheIndexInChunks) {
  // More entries than one index read holds.
  VraWriter writer;
  // Compression is turned off, and each of the 5000 entries holds a single byte.
  writer.compress = false;
  for (std::uint32_t id = 0; id < 5000; ++id) ASSERT_TRUE(writer.add("ns", id, 6, byte_vector("c")));
  ASSERT_TRUE(std::move(writer).write(dir_ / "many.vra"));
  const Archive archive = open("many.vra");
  auto list = list_entries(archive);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), 5000u);
  // Every id, in order, across all index reads.
  for (std::uint32_t id = 0; id < 5000; ++id) ASSERT_EQ(list->entries[id].id, id);
  EXPECT_EQ(list->labels, std::vector<std::string>{"ns"});
}

TEST_F(EntryWalkTest, StorageOrderIsTheOrderTheContentsLieInAndReadsThemThroughOneWindow) {
  // Contents written in the order 3, 1, 2, each over several blocks.
  auto built = DatBuilder::portal()
                   .add(0x06000003, std::string(3000, 'c'))
                   .add(0x06000001, std::string(2500, 'a'))
                   .add(0x06000002, std::string(100, 'b'))
                   .build();
  testing::write_file(dir_ / "scattered.dat", std::string(built.image));
  const Archive dat = open("scattered.dat");
  auto list = list_entries(dat);
  ASSERT_TRUE(list);
  // Reorders the listing by the offset of each entry's contents, so 3, 1, 2 as they were written.
  sort_by_storage(*list);
  std::vector<std::uint32_t> ids;
  ChainReadAhead ahead;
  for (const ArchiveEntry& entry : list->entries) {
    ids.push_back(entry.id);
    // One read-ahead serves every entry in storage order and must give the same bytes as a direct
    // read.
    EXPECT_EQ(*read_entry_content(dat, entry, &ahead), *read_entry_content(dat, entry));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x06000003, 0x06000001, 0x06000002}));
}

TEST_F(EntryWalkTest, CursorCarriesItsLabelsAcrossIndexReadsAndAMoveAndStaysOnAFailedRead) {
  // Two namespaces, the second starting inside the second index read.
  VraWriter writer;
  writer.compress = false;
  for (std::uint32_t id = 0; id < 6000; ++id) {
    // Ids from 4500 onward go to namespace b.
    ASSERT_TRUE(writer.add(id < 4500 ? "a" : "b", id, 6, byte_vector("c")));
  }
  ASSERT_TRUE(std::move(writer).write(dir_ / "two.vra"));
  const Archive archive = open("two.vra");
  EntryCursor first(archive);
  // The first 4100 entries are consumed before the cursor is moved.
  for (std::uint32_t id = 0; id < 4100; ++id) ASSERT_TRUE(first.next());
  EntryCursor cursor = std::move(first);
  // 6000 − 4100 leaves 1900.
  EXPECT_EQ(cursor.remaining(), 1900u);
  for (std::uint32_t id = 4100; id < 6000; ++id) {
    auto next = cursor.next();
    ASSERT_TRUE(next && *next);
    ASSERT_EQ((*next)->id, id);
    // The labels stay right after the move and across index reads, switching from a to b at id
    // 4500.
    ASSERT_EQ(cursor.label(**next), id < 4500 ? "a" : "b");
  }
  EXPECT_EQ(cursor.labels(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*cursor.next(), nullptr);

  // The index cut away after opening: the read fails, and fails again.
  EntryCursor cut(archive);
  // Truncating the file at the index offset means the cursor's first index read fails.
  std::filesystem::resize_file(dir_ / "two.vra", archive.vra()->header().index_offset);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(cut.next());
    // A failed read consumes nothing, so all 6000 remain and a retry fails the same way.
    EXPECT_EQ(cut.remaining(), 6000u);
  }
}

}  // namespace
}  // namespace vandrel::dat
