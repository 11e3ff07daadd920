/*
 * Checks DatDatabase from end to end: each test writes a DatBuilder image, often patched by hand,
 * to a temporary file, opens it, and inspects the header, the directory listing, file reads or the
 * error returned. Opening walks the directory tree, so damaged trees, short headers and missing
 * files are expected to fail at open. Byte patches rely on the node layout the tests use: a 4-byte
 * chain link word, then 62 branch words, the entry count at +248 and 24-byte entries from +252
 * with the id at +4 and the offset at +8.
 */
#include "vandrel/dat/dat/dat_database.hpp"

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using testing::DatBuilder;
using testing::put_u32;

using testing::text_of;

// Each test gets its own temporary directory. open_image overwrites the same path each time, so
// one test can open several images in turn.
class DatDatabaseTest : public ::testing::Test {
 protected:
  // The image goes through a real file so that DatDatabase::open's file reading is exercised. The
  // DatResult is returned unchanged so tests can check either the value or the error.
  DatResult<DatDatabase> open_image(const std::string& image) {
    testing::write_file(path_, image);
    return DatDatabase::open(path_);
  }
  testing::TempDir dir_;
  // Declared after dir_, so dir_ is already constructed when this initializer runs.
  std::filesystem::path path_ = dir_ / "x.dat";
};

// Deterministic filler whose bytes stay in 0..250. For example, n=3 and seed=1 give 7, 38 and 69.
// Each entry gets its own seed, so reading the wrong entry's bytes shows up as a mismatch.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7) % 251);
  return s;
}

TEST_F(DatDatabaseTest, MultiLevelTreeRoundTrip) {
  // 5000 entries need three levels; contents span several 256-byte blocks.
  // The nodes lie after all contents, or each beside its own entries.
  for (const auto placement :
       {testing::NodePlacement::AtEnd, testing::NodePlacement::BesideEntries}) {
    SCOPED_TRACE(static_cast<int>(placement));
    DatBuilder builder = DatBuilder::cell();
    builder.place_nodes(placement);
    for (std::uint32_t i = 0; i < 5000; ++i) {
      // The stride of 3 leaves gaps, so 0x01000001 is never added; the final check relies on this.
      std::uint32_t id = 0x01000000 + i * 3;
      if (i % 7 == 0) {
        // Every seventh entry is compressed, with 300 to 349 bytes of content.
        builder.add_compressed(id, pattern(300 + i % 50, i));
      } else {
        // Raw sizes cycle through 0..599. For example, i=600 is not a multiple of 7, so it is
        // added as empty content.
        builder.add(id, pattern(i % 600, i));
      }
    }
    auto built = builder.build();
    ASSERT_GT(built.node_offsets.size(), 62u);
    auto db = open_image(built.image);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(db->files().size(), 5000u);
    EXPECT_EQ(dataset_kind(db->header()), DatasetKind::Cell);
    // A stride of 37 samples about 136 entries spread across the whole tree, taking in both
    // compressed and raw ones.
    for (std::uint32_t i = 0; i < 5000; i += 37) {
      std::uint32_t id = 0x01000000 + i * 3;
      auto content = db->get_file(id);
      ASSERT_TRUE(content) << content.error().message();
      EXPECT_EQ(text_of(*content), i % 7 == 0 ? pattern(300 + i % 50, i) : pattern(i % 600, i));
      EXPECT_EQ(db->files().find(id)->compressed(), i % 7 == 0);
    }
    // The missing id appears in the message as eight uppercase hex digits.
    EXPECT_EQ(db->get_file(0x01000001).error().message(),
              "File ID 01000001 not found in provider");
  }
}

// Each case gives magic, block size and dataset number. Only magic 0x5442 with 1024/1 or 256/2 is
// named; a mismatched pair gives OtherRetail and any other magic gives Unknown. None of the images
// has entries.
TEST_F(DatDatabaseTest, HeaderFieldsAndDatasetKinds) {
  const struct {
    testing::DatHeaderFields fields;
    DatasetKind kind;
  } cases[] = {
      {{0x5442, 1024, 1}, DatasetKind::Portal},     {{0x5442, 256, 2}, DatasetKind::Cell},
      {{0x5442, 1024, 2}, DatasetKind::OtherRetail}, {{0x5442, 256, 1}, DatasetKind::OtherRetail},
      {{0x5443, 1024, 1}, DatasetKind::Unknown},
  };
  for (const auto& c : cases) {
    auto db = open_image(DatBuilder(c.fields).build().image);
    ASSERT_TRUE(db);
    EXPECT_EQ(dataset_kind(db->header()), c.kind);
    EXPECT_EQ(db->header().block_size, c.fields.block_size);
    EXPECT_TRUE(db->files().empty());
  }
}

// Header fields start at 0x140, so the cut length points to a field. 0x143 leaves magic 3 bytes
// short. 0x150 is where subset (offset 16) starts. 0x17C and 0x18B both fall within version_string
// (offsets 60 to 75). 0x18F leaves version_minor (offset 76) 1 byte short.
TEST_F(DatDatabaseTest, TruncatedHeaderNamesTheField) {
  const std::string image = DatBuilder::portal().build().image;
  const struct {
    std::size_t length;
    const char* field;
  } cases[] = {{0, "magic"}, {0x143, "magic"}, {0x150, "subset"}, {0x17C, "version_string"},
               {0x18B, "version_string"}, {0x18F, "version_minor"}};
  for (const auto& c : cases) {
    auto db = open_image(image.substr(0, c.length));
    ASSERT_FALSE(db);
    ASSERT_EQ(db.error().kind(), DatErrorKind::BinRead);
    // Only the field that failed is named; there is no outer context.
    const auto& contexts = db.error().read_error()->contexts();
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].message,
              std::string("While parsing field '") + c.field + "' in DatHeader");
    EXPECT_TRUE(db.error().read_error()->io_error().is_end_of_data());
  }
}

TEST_F(DatDatabaseTest, MissingFileIsAPathError) {
  auto db = DatDatabase::open(dir_ / "missing.dat");
  ASSERT_FALSE(db);
  // The message is the path followed by the OS error text, and causes repeats that text as its
  // single item.
  EXPECT_EQ(db.error().kind(), DatErrorKind::PathError);
  EXPECT_EQ(db.error().message(), "Failed to open file at " + (dir_ / "missing.dat").string() +
                                      ": No such file or directory (os error 2)");
  EXPECT_EQ(db.error().causes(),
            std::vector<std::string>{"No such file or directory (os error 2)"});
}

TEST_F(DatDatabaseTest, ChainReadingRules) {
  auto built = DatBuilder::portal().add(0x06000001, std::string(3000, 'x')).build();
  auto db = open_image(built.image);
  ASSERT_TRUE(db);
  // Length 0 never touches the file, even far outside it.
  EXPECT_TRUE(db->read_file_data(0xFFFFFF00, 0)->empty());
  // A chain longer than needed stops once the length is gathered.
  const std::uint32_t start = built.file_offsets.at(0x06000001);
  // With 1024-byte blocks each block holds 1020 bytes after its link word. 1500 = 1020 + 480, so
  // the read stops partway through the second block and never reaches the third.
  EXPECT_EQ(text_of(*db->read_file_data(start, 1500)), std::string(1500, 'x'));
  // Beyond the end of the file.
  auto past = db->read_file_data(static_cast<std::uint32_t>(built.image.size()), 8);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "IO error: failed to fill whole buffer");
}

// With 256-byte blocks there are 252 bytes per block, so 600 = 252 + 252 + 96 spans three blocks.
TEST_F(DatDatabaseTest, LastBlockIsReadContiguously) {
  auto built = DatBuilder::cell().add(0x0101FFFF, std::string(600, 'y')).build();
  // Unlink the chain after its first block: the rest is read straight on.
  put_u32(built.image, built.file_offsets.at(0x0101FFFF), 0);
  auto db = open_image(built.image);
  ASSERT_TRUE(db);
  auto content = db->get_file(0x0101FFFF);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size(), 600u);
  // Only the first block's 252 bytes are compared. The other 348 come from whatever follows that
  // block in the image, which need not be the entry's second block.
  EXPECT_EQ(text_of(*content).substr(0, 252), std::string(252, 'y'));
}

TEST_F(DatDatabaseTest, DuplicateIdsKeepTheOccurrenceVisitedLast) {
  // Build a two-level tree, then copy a child's entry id into the root.
  DatBuilder builder = DatBuilder::portal();
  for (std::uint32_t i = 0; i < 200; ++i) builder.add(0x06000000 + i, std::string(1, char(i)));
  auto built = builder.build();
  const std::uint32_t root = built.root_offset;
  // Branch 0 of the root: +4 skips the root's chain link word.
  const std::uint32_t child = testing::get_u32(built.image, root + 4);
  // +4 skips the link word, +252 skips the 62 branch words and the entry count, and +4 reaches the
  // id of entry 0.
  const std::uint32_t child_first_id = testing::get_u32(built.image, child + 4 + 252 + 4);
  put_u32(built.image, root + 4 + 252 + 4, child_first_id);  // root entry 0 takes the same id
  auto db = open_image(built.image);
  ASSERT_TRUE(db);
  // The child's offset is expected, so the child's entry with this id is the one the walk visits
  // after the root's entry 0.
  EXPECT_EQ(db->files().find(child_first_id)->offset,
            testing::get_u32(built.image, child + 4 + 252 + 8));
}

TEST_F(DatDatabaseTest, DamagedDirectoriesFailCleanly) {
  DatBuilder builder = DatBuilder::portal();
  for (std::uint32_t i = 0; i < 200; ++i) builder.add(0x06000000 + i, "abc");
  const auto built = builder.build();
  const std::uint32_t root = built.root_offset;
  const std::uint32_t child = testing::get_u32(built.image, root + 4);

  // Each case patches a fresh copy, so every patch starts from the sound image.
  auto damaged = [&](auto patch) {
    std::string image = built.image;
    patch(image);
    return open_image(image);
  };
  // An entry count above 61 fails inside the record.
  auto too_many = damaged([&](std::string& img) { put_u32(img, root + 4 + 248, 62); });
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().read_error()->contexts().at(0).message,
            "While parsing field 'bit_flags' in DatFileEntry");
  // A maximal count is also reported as a read error.
  auto huge = damaged([&](std::string& img) { put_u32(img, root + 4 + 248, 0xFFFFFFFF); });
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), DatErrorKind::BinRead);
  // A branch back to the root.
  auto loop = damaged([&](std::string& img) { put_u32(img, child + 4, root); });
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), DatErrorKind::Corruption);
  EXPECT_NE(loop.error().message().find("loops"), std::string::npos);
  // Two branches to one node.
  auto shared = damaged([&](std::string& img) { put_u32(img, root + 4 + 4, child); });
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().kind(), DatErrorKind::Corruption);
  // A branch past the end of the file.
  auto outside = damaged([&](std::string& img) { put_u32(img, root + 4, 0x7FFFFFF0); });
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "IO error: failed to fill whole buffer");
  // A chain whose link loops back onto itself still ends: each visit gathers bytes.
  (void)damaged([&](std::string& img) { put_u32(img, root, root); });
  // Blocks of 4 bytes hold no data: a linked chain cannot progress.
  auto tiny = damaged([&](std::string& img) { put_u32(img, 0x144, 4); });
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().kind(), DatErrorKind::Corruption);
  // A block size of 0 must also fail to open; its error kind is not checked.
  auto zero = damaged([&](std::string& img) { put_u32(img, 0x144, 0); });
  ASSERT_FALSE(zero);
}

TEST_F(DatDatabaseTest, BranchesVisitedFollowTheEntryCount) {
  DatBuilder builder = DatBuilder::portal();
  for (std::uint32_t i = 0; i < 300; ++i) builder.add(0x06000000 + i, "z");
  const auto built = builder.build();
  const std::uint32_t root = built.root_offset;
  // The root needs at least three entries, or setting the count to 2 would not cut anything.
  ASSERT_GE(testing::get_u32(built.image, root + 4 + 248), 3u);
  auto count_in = [&](std::uint32_t node) { return testing::get_u32(built.image, node + 4 + 248); };

  // With entry count 2 the root visits branches 0, 1 and 2 only.
  std::string image = built.image;
  put_u32(image, root + 4 + 248, 2);
  auto db = open_image(image);
  ASSERT_TRUE(db);
  std::size_t expected = 2;
  // The count is 2 root entries plus the entries of the children at branches 0 to 2. These counts
  // are read from the unpatched image, whose children are the same.
  for (int j = 0; j < 3; ++j) expected += count_in(testing::get_u32(built.image, root + 4 + 4 * j));
  EXPECT_EQ(db->files().size(), expected);

  // A root whose branch 0 is 0 is a leaf: branch 1 is not visited.
  image = built.image;
  // The root now lists only its own entries.
  put_u32(image, root + 4, 0);
  db = open_image(image);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->files().size(), count_in(root));
}

TEST_F(DatDatabaseTest, AnIdListedTwiceKeepsTheOccurrenceWalkedLast) {
  // 100 entries: a root holding one entry over two leaves. The root's entry
  // is renamed to the first leaf's first id, which the walk reaches later.
  DatBuilder builder = DatBuilder::portal();
  for (std::uint32_t id = 1; id <= 100; ++id) builder.add(id, pattern(10 + id, id));
  auto built = builder.build();
  ASSERT_EQ(built.node_offsets.size(), 3u);
  // +4 skips the link word, +252 skips the branches and the count, and +4 reaches the id of root
  // entry 0.
  const std::size_t root_entry_id = built.root_offset + 4 + 252 + 4;
  const std::uint32_t renamed = testing::get_u32(built.image, root_entry_id);
  put_u32(built.image, root_entry_id, 1);

  auto db = open_image(built.image);
  ASSERT_TRUE(db) << db.error().message();
  // 99 = 100 entries minus the one whose id now duplicates id 1.
  EXPECT_EQ(db->files().size(), 99u);
  EXPECT_EQ(db->files().find(renamed), nullptr);
  // The leaf's offset wins over the root's entry, which also claims id 1.
  EXPECT_EQ(db->files().find(1)->offset, built.file_offsets.at(1));
  EXPECT_EQ(text_of(*db->get_file(1)), pattern(11, 1));
  // Iteration yields strictly increasing ids, so the kept listing holds no duplicates.
  std::uint32_t previous = 0;
  for (const auto& entry : db->files()) {
    EXPECT_LT(previous, entry.id);
    previous = entry.id;
  }
}

}  // namespace
}  // namespace vandrel::dat
