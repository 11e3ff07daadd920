/*
 * These tests check the archive writers. VraWriter and VraStreamWriter write archives to a
 * temporary file. Most tests then read the result back through VraReader, and some compare the
 * bytes against a layout built by hand. Between them they cover the stream writer's split between
 * data order and index order, compression that is kept only when it saves space, encoding entries
 * apart from the writer, and a stream that stops before finish. One test checks that log records
 * reach only the sink that is installed.
 */
#include "vandrel/dat/vra/vra_writer.hpp"

#include <gtest/gtest.h>

#include "vandrel/dat/io/log.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

// Lets each test write its content as a string literal and hand it to the writers as bytes.
constexpr auto bytes = [](std::string_view s) { return testing::byte_vector(s); };

using testing::append_u32;

using testing::text_of;

// resize pads with NUL bytes, or cuts, to exactly 32 bytes, the width of a label field in the
// expected layouts below.
std::string label_field(std::string label) {
  label.resize(32, '\0');
  return label;
}

// Each test gets its own temporary directory, and path_ is out.vra inside it.
class VraWriterTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "out.vra";
};

// With no files, the archive is the 4-byte magic plus six u32 values: 4 + 6 × 4 = 28 bytes.
TEST_F(VraWriterTest, EmptyArchiveIsTwentyEightBytes) {
  ASSERT_TRUE(VraWriter().write(path_));
  std::string expected("VRA\0", 4);
  for (std::uint32_t v : {2u, 0u, 28u, 0u, 4u, 0u}) append_u32(expected, v);
  EXPECT_EQ(testing::read_file(path_), expected);
  auto reader = VraReader::open(path_);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->namespace_spans().empty());
}

TEST_F(VraWriterTest, OneFileLayout) {
  VraWriter writer;
  ASSERT_TRUE(writer.add("eor/portal", 0x0A000001, 10, bytes("abc")));
  // write takes the writer as an rvalue, so the writer is used up by the write.
  ASSERT_TRUE(std::move(writer).write(path_));
  std::string expected("VRA\0", 4);
  for (std::uint32_t v : {2u, 1u, 71u, 0u, 44u}) append_u32(expected, v);
  expected += "abc";
  append_u32(expected, 1);
  expected += label_field("eor/portal");
  for (std::uint32_t v : {0u, 1u}) append_u32(expected, v);
  expected += label_field("eor/portal");
  for (std::uint32_t v : {0x0A000001u, 10u, 24u, 0u, 3u, 3u, 0u}) append_u32(expected, v);
  EXPECT_EQ(testing::read_file(path_), expected);
  // The size is 24 header bytes + 3 data bytes + 44 for the count and one label with two u32
  // values (4 + 32 + 8) + 60 for the entry (a 32-byte label and seven u32 values). That gives 131.
  EXPECT_EQ(expected.size(), 131u);
}

// Only the same label with the same id counts as a duplicate. The same id under eor/cell is
// accepted, and a different type id does not make a repeat acceptable. Rejected adds leave the
// writer usable, and the first eor/portal entry keeps type 6 and content "p".
TEST_F(VraWriterTest, RejectsBadLabelsAndDuplicates) {
  VraWriter writer;
  EXPECT_TRUE(writer.add("eor/portal", 0x0600127D, 6, bytes("p")));
  EXPECT_TRUE(writer.add("eor/cell", 0x0600127D, 6, bytes("c")));
  auto duplicate = writer.add("eor/portal", 0x0600127D, 2, bytes("again"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "Duplicate namespaced file eor/portal:0600127D detected");
  // A 33-character label is one byte over the 32-byte field.
  auto long_label = writer.add(std::string(33, 'x'), 0x0600127D, 6, bytes("x"));
  ASSERT_FALSE(long_label);
  EXPECT_EQ(long_label.error().kind(), DatErrorKind::InvalidNamespace);
  ASSERT_TRUE(std::move(writer).write(path_));
  auto reader = VraReader::open(path_);
  ASSERT_TRUE(reader);
  auto portal = reader->find_entry_with_namespace_id(*ResourceNamespace::make("eor/portal"),
                                                     0x0600127D);
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->type_id, 6u);
  EXPECT_EQ(text_of(*reader->read_entry_data(*portal)), "p");
}

// The stream writer appends data in call order, so P5, C9 and P1 sit back to back from byte 24.
// The index is sorted by label and then by id: cell 9, then portal 1, then portal 5. Each
// namespace span points at its run of entries.
TEST_F(VraWriterTest, StreamWriterIndexesInOrderAndKeepsDataInAddOrder) {
  auto stream = VraStreamWriter::create(*File::create(path_), false);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->add("eor/portal", 5, 1, bytes("P5")));
  ASSERT_TRUE(stream->add("eor/cell", 9, 2, bytes("C9")));
  ASSERT_TRUE(stream->add_pruned("eor/portal", 1, 3, bytes("P1")));
  EXPECT_EQ(stream->add("eor/cell", 9, 2, bytes("again")).error().kind(),
            DatErrorKind::DuplicateNamespacedId);
  ASSERT_TRUE(std::move(*stream).finish());

  EXPECT_EQ(testing::read_file(path_).substr(24, 6), "P5C9P1");
  auto reader = VraReader::open(path_);
  ASSERT_TRUE(reader);
  const auto& spans = reader->namespace_spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].namespace_id.as_str(), "eor/cell");
  EXPECT_EQ(spans[0].start_index, 0u);
  EXPECT_EQ(spans[0].entry_count, 1u);
  EXPECT_EQ(spans[1].namespace_id.as_str(), "eor/portal");
  EXPECT_EQ(spans[1].start_index, 1u);
  EXPECT_EQ(spans[1].entry_count, 2u);
  // The offsets follow from the add order at 2 bytes each: P5 is at 24, C9 at 26 and P1 at 28.
  // Only the entry added through add_pruned carries flag 4.
  const struct {
    const char* label;
    std::uint32_t id;
    std::uint64_t offset;
    std::uint8_t flags;
  } expected[] = {{"eor/cell", 9, 26, 0}, {"eor/portal", 1, 28, 4}, {"eor/portal", 5, 24, 0}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto entry = reader->read_entry_at(i);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->namespace_id()->as_str(), expected[i].label);
    EXPECT_EQ(entry->file_id, expected[i].id);
    EXPECT_EQ(entry->offset, expected[i].offset);
    EXPECT_EQ(entry->flags, expected[i].flags);
  }
}

// The test runs once with compression on and once with it off. With it on, only the 10000-byte run
// takes flag 1, with a compressed size under 100. The empty entry and the one-byte entry stay
// stored as they are, with comp_size equal to size. Both runs must read the content back
// unchanged, and the empty entry must read back as "".
TEST_F(VraWriterTest, KeepsCompressionOnlyWhenShorter) {
  const std::string run(10000, 'r');
  for (bool compress : {true, false}) {
    VraWriter writer;
    writer.compress = compress;
    ASSERT_TRUE(writer.add("a", 1, 0, {}));
    ASSERT_TRUE(writer.add("a", 2, 0, bytes("x")));
    ASSERT_TRUE(writer.add("a", 3, 0, bytes(run)));
    ASSERT_TRUE(std::move(writer).write(path_));
    auto reader = VraReader::open(path_);
    ASSERT_TRUE(reader);
    for (std::uint32_t i = 0; i < 3; ++i) {
      auto entry = *reader->read_entry_at(i);
      const bool squeezed = compress && entry.file_id == 3;
      EXPECT_EQ(entry.flags, squeezed ? 1 : 0) << entry.file_id;
      if (squeezed) {
        EXPECT_LT(entry.comp_size, 100u);
      } else {
        EXPECT_EQ(entry.comp_size, entry.size);
      }
    }
    EXPECT_EQ(text_of(*reader->read_entry_data(*reader->find_entry(3))), run);
    EXPECT_EQ(text_of(*reader->read_entry_data(*reader->find_entry(1))), "");
  }
}

// The test spreads 300 entries over three labels. It checks that the spans come out sorted as "a",
// "ab", "eor/cell", and that every entry is found again by label and id with its content intact.
TEST_F(VraWriterTest, RoundTripsManyEntriesAcrossNamespaces) {
  VraWriter writer;
  std::vector<std::tuple<std::string, std::uint32_t, std::string>> files;
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::string label = i % 3 == 0 ? "eor/cell" : (i % 3 == 1 ? "a" : "ab");
    // Multiplying by an odd constant modulo 2^32 is one-to-one, and so is XOR with a fixed value.
    // The 300 ids are therefore distinct, and no add hits the duplicate check.
    const std::uint32_t id = (i * 2654435761u) ^ 0x5A5A5A5A;
    // The lengths run from 0 to 499 (i * 7 % 500). Every third byte is then overwritten with k *
    // i, so the contents do not all repeat one letter.
    std::string content(i * 7 % 500, static_cast<char>('a' + i % 26));
    for (std::size_t k = 0; k < content.size(); k += 3) content[k] = static_cast<char>(k * i);
    files.emplace_back(label, id, content);
    ASSERT_TRUE(writer.add(label, id, i, bytes(content)));
  }
  ASSERT_TRUE(std::move(writer).write(path_));
  auto reader = VraReader::open(path_);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->namespace_spans().size(), 3u);
  EXPECT_EQ(reader->namespace_spans()[0].namespace_id.as_str(), "a");
  EXPECT_EQ(reader->namespace_spans()[1].namespace_id.as_str(), "ab");
  for (const auto& [label, id, content] : files) {
    auto entry = reader->find_entry_with_namespace_id(*ResourceNamespace::make(label), id);
    ASSERT_TRUE(entry) << label << id;
    EXPECT_EQ(text_of(*reader->read_entry_data(*entry)), content);
  }
}

// Entries encoded apart from the writer (as a pool of threads does) give the
// archive add gives; a stored form that does not fit its content is refused.
TEST_F(VraWriterTest, EncodedEntriesGiveTheSameArchiveAsAdd) {
  const std::vector<std::string> contents = {"", "x", std::string(5000, 'q'), "abcabcabcabc"};
  const auto other = dir_ / "encoded.vra";
  auto direct = VraStreamWriter::create(*File::create(path_), true);
  auto encoded = VraStreamWriter::create(*File::create(other), false);
  ASSERT_TRUE(direct && encoded);
  VraEntryEncoder encoder;
  for (std::uint32_t id = 0; id < contents.size(); ++id) {
    const auto content = bytes(contents[id]);
    ASSERT_TRUE(direct->add("eor/portal", id, id + 1, content));
    std::vector<std::byte> frame(vra_frame_bound(content.size()));
    auto n = encoder.encode("eor/portal", id, content, frame);
    // Only the 5000-byte run of 'q' encodes to a frame, so the encoder gives no size for the other
    // three contents.
    EXPECT_EQ(n.has_value(), id == 2) << id;
    // The stored form is the encoded prefix of the frame when there is one, and otherwise the raw
    // content flagged as not compressed.
    const std::span<const std::byte> stored =
        n ? std::span<const std::byte>(frame.data(), *n) : std::span<const std::byte>(content);
    ASSERT_TRUE(encoded->add_encoded("eor/portal", id, id + 1, content.size(), stored, n.has_value()));
  }
  // One raw byte cannot stand for a 2-byte content, so it is refused. Id 1 was already added
  // above, so it is refused as a duplicate.
  const auto x = bytes("x");
  EXPECT_EQ(encoded->add_encoded("eor/portal", 9, 0, 2, x, false).error().message(),
            "Other error: File eor/portal:0x00000009: 1 stored bytes do not fit a content of 2 bytes");
  EXPECT_EQ(encoded->add_encoded("eor/portal", 1, 0, 1, x, false).error().kind(),
            DatErrorKind::DuplicateNamespacedId);
  ASSERT_TRUE(std::move(*direct).finish());
  ASSERT_TRUE(std::move(*encoded).finish());
  // The two files must match byte for byte. This holds only if add_encoded writes exactly what add
  // would have written.
  EXPECT_TRUE(testing::read_file(path_) == testing::read_file(other));
}

TEST_F(VraWriterTest, FailedWriteLeavesAHeaderTheReaderRejects) {
  // Stopping before finish leaves the provisional header in place.
  {
    // The stream is destroyed at the closing brace without finish, so the file keeps the header
    // written at create.
    auto stream = VraStreamWriter::create(*File::create(path_), true);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->add("a", 1, 0, bytes("data")));
  }
  EXPECT_EQ(VraReader::open(path_).error().message(),
            "Corruption detected: VRA metadata offset 0 is within header area");
}

// A record sent before a sink is installed is not seen. set_log_sink returns the sink it replaces,
// and putting that back stops the capture. Only the middle record, with its target, may arrive.
TEST(LogSink, RecordsGoToTheInstalledSinkOnly) {
  std::vector<std::string> seen;
  log_record(LogLevel::Warn, "t", "dropped");
  auto previous = set_log_sink([&](LogLevel, std::string_view target, std::string_view message) {
    seen.push_back(std::string(target) + ": " + std::string(message));
  });
  log_record(LogLevel::Warn, "vandrel_dat::archive", "kept");
  set_log_sink(std::move(previous));
  log_record(LogLevel::Warn, "t", "dropped again");
  EXPECT_EQ(seen, std::vector<std::string>{"vandrel_dat::archive: kept"});
}

}  // namespace
}  // namespace vandrel::dat
