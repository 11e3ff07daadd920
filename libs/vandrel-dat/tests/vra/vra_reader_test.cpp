/*
 * Checks VraReader on archive images built in memory and written to a temporary file. Opening must
 * refuse each kind of damage to the header and namespace metadata with an exact message, and must
 * accept empty archives and bytes after the index. Lookups find ids within a namespace, and
 * without one only when the archive has a single namespace. Reading returns stored bytes or
 * expands zstd frames, checking ranges, overflows and the declared size.
 */
#include "vandrel/dat/vra/vra_reader.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::dat {
namespace {

using testing::RawEntry;
using testing::RawSpan;
using testing::VraImage;

using testing::text_of;

// Compresses at level 3 into a buffer of the worst-case bound, then shrinks the buffer to the
// frame's real length.
std::string zstd_frame(const std::string& content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3));
  return out;
}

class VraReaderTest : public ::testing::Test {
 protected:
  // Each call overwrites the same x.vra, so one test can open many images in turn.
  DatResult<VraReader> open_image(const std::string& image) {
    testing::write_file(path_, image);
    return VraReader::open(path_);
  }
  // Gives "opened" on success and otherwise the error message, so cases compare as text.
  std::string open_error(const std::string& image) {
    auto reader = open_image(image);
    return reader ? "opened" : reader.error().message();
  }
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "x.vra";
};

// Three ids in "eor/cell" then two in "eor/portal", each entry 2 stored bytes.
VraImage two_namespaces() {
  VraImage image;
  image.data = "c1c2c3p1p2";
  image.spans = {{"eor/cell", 0, 3}, {"eor/portal", 3, 2}};
  const std::pair<const char*, std::uint32_t> ids[] = {
      {"eor/cell", 0x10}, {"eor/cell", 0x20}, {"eor/cell", 0x30},
      {"eor/portal", 0x10}, {"eor/portal", 0x0A000001}};
  // Data starts right after the 24-byte header, and each entry takes the next two bytes, ending at
  // 34.
  std::uint64_t offset = 24;
  for (auto [label, id] : ids) {
    image.entries.push_back({label, id, 7, offset, 2, 2, 0});
    offset += 2;
  }
  return image;
}

TEST_F(VraReaderTest, RejectsDamagedHeadersAndMetadataInOrder) {
  // Edits a fresh two_namespaces image before building it, so each case differs from the valid
  // image in one place.
  auto with = [](auto change) {
    VraImage image = two_namespaces();
    change(image);
    return image.build();
  };
  const struct {
    std::string image;
    std::string expected;
  } cases[] = {
      {std::string(23, '\0'), "IO error: failed to fill whole buffer"},
      {with([](VraImage& i) { i.magic = "VRB"; }), "Invalid magic for format: VRA"},
      {with([](VraImage& i) { i.version = 1; }), "Unsupported version: 1"},
      {with([](VraImage& i) { i.entry_count = 71582789; }),
       "Corruption detected: VRA index size overflow"},
      {with([](VraImage& i) { i.index_offset = ~std::uint64_t{0} - 100; }),
       "Corruption detected: VRA index range overflow"},
      {with([](VraImage& i) { i.entry_count = 6; }),
       "Corruption detected: VRA index extends beyond file size (478 > 418)"},
      {with([](VraImage& i) { i.metadata_size = 200; i.index_offset = 100; }),
       "Corruption detected: VRA metadata offset underflow"},
      {with([](VraImage& i) { i.metadata_size = 95; }),
       "Corruption detected: VRA metadata offset 23 is within header area"},
      {with([](VraImage& i) { i.metadata_size = 0; }),
       "Corruption detected: VRA v2 archives with entries must include namespace metadata"},
      {with([](VraImage& i) { i.metadata_size = 3; }),
       "Binary read error: failed to fill whole buffer"},
      {with([](VraImage& i) { i.spans.pop_back(); i.span_count = 2; }),
       "Corruption detected: VRA metadata size mismatch: header says 44, metadata contents "
       "require 84"},
      {with([](VraImage& i) { std::swap(i.spans[0].label, i.spans[1].label); }),
       "Corruption detected: VRA namespace metadata is not strictly sorted"},
      {with([](VraImage& i) { i.spans[1].label = "eor/cell"; }),
       "Corruption detected: VRA namespace metadata is not strictly sorted"},
      {with([](VraImage& i) { i.spans[1].start_index = 4; }),
       "Corruption detected: VRA namespace metadata is not contiguous: expected start 3, found 4"},
      {with([](VraImage& i) { i.spans[1].entry_count = 0xFFFFFFFF; }),
       "Corruption detected: VRA namespace span overflow"},
      {with([](VraImage& i) { i.spans[1].entry_count = 3; }),
       "Corruption detected: VRA namespace span exceeds total entry count (6 > 5)"},
      {with([](VraImage& i) { i.spans[1].entry_count = 1; }),
       "Corruption detected: VRA namespace metadata covered 4 entries but header declares 5"},
      {with([](VraImage& i) { i.spans[1].label = "eor/\xFF"; }),
       "Invalid namespace: namespace bytes are not valid UTF-8: invalid utf-8 sequence of 1 "
       "bytes from index 4"},
      {with([](VraImage& i) { i.spans[0].label = ""; }),
       "Invalid namespace: namespace label cannot be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_error(c.image), c.expected);
}

TEST_F(VraReaderTest, AcceptsEmptyArchivesAndIndexesEndingBeforeTheFile) {
  VraImage empty;
  // A default VraImage has no entries and no spans, and still opens.
  auto reader = open_image(empty.build());
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->namespace_spans().empty());
  // In an empty archive, both lookup routes fail with the same not-found message.
  EXPECT_EQ(reader->find_entry(1).error().message(), "File ID 00000001 not found in provider");
  EXPECT_EQ(reader->find_entry_with_namespace_id(*ResourceNamespace::make("eor/cell"), 1)
                .error()
                .message(),
            "File ID 00000001 not found in provider");

  // Bytes after the index are ignored, so the index need not end the file.
  auto padded = open_image(two_namespaces().build() + "trailing bytes");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->header().entry_count, 5u);
}

TEST_F(VraReaderTest, FindsIdsByHalvingWithinTheirNamespace) {
  auto reader = open_image(two_namespaces().build());
  ASSERT_TRUE(reader);
  auto cell = *ResourceNamespace::make("eor/cell");
  auto portal = *ResourceNamespace::make("eor/portal");
  // Each cell id is found within the cell span.
  for (std::uint32_t id : {0x10u, 0x20u, 0x30u}) {
    auto entry = reader->find_entry_with_namespace_id(cell, id);
    ASSERT_TRUE(entry) << id;
    EXPECT_EQ(entry->file_id, id);
    EXPECT_EQ(entry->namespace_id()->as_str(), "eor/cell");
  }
  // 0x10 in eor/portal reads its own bytes, p1, not the cell entry's c1.
  EXPECT_EQ(text_of(*reader->read_entry_data(*reader->find_entry_with_namespace_id(portal, 0x10))),
            "p1");
  // Ids below, between and above the cell ids, and one present only in eor/portal, are all
  // NotFound in eor/cell.
  for (std::uint32_t id : {0x0u, 0x15u, 0x31u, 0x0A000001u}) {
    auto missing = reader->find_entry_with_namespace_id(cell, id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DatErrorKind::NotFound);
  }
  // A namespace with no span fails the lookup.
  EXPECT_FALSE(reader->find_entry_with_namespace_id(*ResourceNamespace::make("eor/x"), 0x10));
  // Without a namespace, lookup is refused once the archive has more than one span.
  EXPECT_EQ(reader->find_entry(0x10).error().message(),
            "Other error: VRA v2 archive contains multiple namespaces; explicit namespace lookup "
            "is required");
}

TEST_F(VraReaderTest, ReadsStoredAndCompressedData) {
  const std::string content(5000, 'z');
  const std::string frame = zstd_frame(content);
  const std::string junk = "definitely not zstd";
  VraImage image;
  // Six plain bytes at 24..30, then the frame at 30, then the junk right after the frame.
  image.data = "abcdef" + frame + junk;
  const std::uint64_t frame_at = 30, junk_at = frame_at + frame.size();
  const auto n = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  image.entries = {
      {"a", 1, 0, 24, 2, 6, 0},                                      // comp_size wins
      {"a", 2, 0, frame_at, 5000, n(frame.size()), 1},               // exact
      {"a", 3, 0, frame_at, 5001, n(frame.size()), 1},               // expands to fewer
      {"a", 4, 0, frame_at, 4999, n(frame.size()), 1},               // would expand to more
      {"a", 5, 0, junk_at, 100, n(junk.size()), 1},                  // not a frame
      {"a", 6, 0, frame_at, 5000, n(frame.size() - 3), 1},           // truncated frame
      {"a", 7, 0, 24, 10, 1000000, 0},                               // past the end
      {"a", 8, 0, ~std::uint64_t{0} - 5, 10, 10, 0},                 // offset overflow
      {"a", 9, 0, 24, 0, 0, 1},                                      // empty, flagged
  };
  image.spans = {{"a", 0, 9}};
  auto reader = open_image(image.build());
  ASSERT_TRUE(reader);
  // Returns the content or the lookup or read error message, so outcomes compare as strings; the
  // single span lets find_entry work by id alone.
  auto data = [&](std::uint32_t id) -> std::string {
    auto entry = reader->find_entry(id);
    if (!entry) return entry.error().message();
    auto bytes = reader->read_entry_data(*entry);
    return bytes ? text_of(*bytes) : bytes.error().message();
  };
  // An uncompressed entry returns comp_size bytes, 6 here, although size says 2.
  EXPECT_EQ(data(1), "abcdef");
  EXPECT_EQ(data(2), content);
  // The entry expects 5001 bytes and the frame yields 5000, so the mismatch is reported with both
  // numbers.
  EXPECT_EQ(data(3),
            "Corruption detected: Decompressed size mismatch for 0x00000003: expected 5001, got "
            "5000");
  // A 4999-byte target is too small for the 5000-byte content, so decompression fails instead of
  // truncating.
  EXPECT_EQ(data(4), "Failed to recover compressed file 00000004");
  EXPECT_EQ(data(5), "Failed to recover compressed file 00000005");
  EXPECT_EQ(data(6), "Failed to recover compressed file 00000006");
  // Offset plus comp_size beyond the file length is refused, and the message carries the real file
  // size.
  EXPECT_EQ(data(7), "Corruption detected: Entry range out of bounds for 0x00000007: offset 24 + "
                     "comp_size 1000000 > file_len " +
                         std::to_string(std::filesystem::file_size(path_)));
  // 2^64 - 6 plus 10 wraps past 2^64, so the sum is refused as an overflow.
  EXPECT_EQ(data(8), "Corruption detected: Entry offset overflow for 0x00000008: offset "
                     "18446744073709551610 + comp_size 10");
  // A flagged entry with no stored bytes reads as empty instead of failing as a frame.
  EXPECT_EQ(data(9), "");
}

TEST_F(VraReaderTest, FrameDeclaringHugeContentReservesOnlyWhatItProduces) {
  // A frame of 64 bytes that really expands to 64 bytes, recorded as 4 GiB - 1.
  const std::string frame = zstd_frame(std::string(64, 'q'));
  VraImage image;
  image.data = frame;
  image.entries = {{"a", 1, 0, 24, 0xFFFFFFFF, static_cast<std::uint32_t>(frame.size()), 1}};
  image.spans = {{"a", 0, 1}};
  auto reader = open_image(image.build());
  ASSERT_TRUE(reader);
  // The frame header states 64 bytes, so the read fails as a mismatch of sizes.
  EXPECT_EQ(reader->read_entry_data(*reader->find_entry(1)).error().message(),
            "Corruption detected: Decompressed size mismatch for 0x00000001: expected 4294967295, "
            "got 64");
}

TEST_F(VraReaderTest, IndexEntriesKeepTheirNamespaceUnvalidatedUntilAsked) {
  VraImage image;
  image.data = "x";
  // The index entry's namespace has a byte after its NUL, which is invalid as stored bytes, while
  // the span's label a is valid.
  image.entries = {{std::string("bad\0x", 5), 1, 0, 24, 1, 1, 0}};
  image.spans = {{"a", 0, 1}};
  auto reader = open_image(image.build());
  ASSERT_TRUE(reader);
  // Lookup by id alone succeeds without validating the entry's namespace bytes.
  auto entry = reader->find_entry(1);
  ASSERT_TRUE(entry);
  // The namespace is checked only when namespace_id() is called.
  EXPECT_EQ(entry->namespace_id().error().message(),
            "Invalid namespace: namespace bytes must be zero-padded without embedded trailing "
            "data");
  // The entry's data still reads despite its invalid namespace bytes.
  EXPECT_EQ(text_of(*reader->read_entry_data(*entry)), "x");
}

TEST_F(VraReaderTest, MissingFileIsAPathError) {
  auto reader = VraReader::open(dir_ / "absent.vra");
  ASSERT_FALSE(reader);
  // A missing file fails at open as a PathError.
  EXPECT_EQ(reader.error().kind(), DatErrorKind::PathError);
}

}  // namespace
}  // namespace vandrel::dat
