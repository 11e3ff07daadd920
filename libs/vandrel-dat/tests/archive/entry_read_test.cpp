/*
 * Checks read_file and read_entry_into. read_entry_into asks a caller's callback for a buffer of
 * the entry's size and fills it. A compressed DAT entry that expands to fewer bytes than it
 * declares fails here, while the archive's get_file_in_namespace returns whatever expanded. The
 * read_into helper looks an entry up and records each size the callback is asked for, together
 * with the bytes left in the buffer.
 */
#include "vandrel/dat/archive/entry_read.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using namespace std::string_literals;
using testing::byte_vector;

// What read_entry_into asked of its buffer, and what it wrote there.
struct Taken {
  // The sizes passed to the callback, in call order.
  std::vector<std::uint64_t> asked;
  Bytes content;
};

DatResult<Taken> read_into(const Archive& archive, const NamespaceChoice& ns, std::uint32_t id) {
  auto entry = find_archive_entry(archive, ns, id);
  if (!entry) return std::unexpected(entry.error());
  Taken taken;
  auto read = read_entry_into(archive, *entry, [&](std::uint64_t size) {
    taken.asked.push_back(size);
    // The buffer is resized to the asked size, so the returned span has exactly that length.
    taken.content.resize(size);
    return DatResult<std::span<std::byte>>(std::span(taken.content));
  });
  if (!read) return std::unexpected(read.error());
  return taken;
}

TEST(EntryReadTest, AShortExpansionFailsWhereExportIsLenientAndABufferIsAskedOnceWhenItCanBeFilled) {
  testing::TempDir dir;
  // Declared lengths 9 and 3016; the tokens give "abc" and nothing.
  const std::string short_tokens = "\x09\x00\x00\x00\x00" "abc"s;
  const std::string empty_tokens = "\xC8\x0B\x00\x00"s;
  const std::string big(5000, 'q');
  testing::DatBuilder::portal()
      .add(0x06000001, "plain")
      .add_compressed(0x06000002, big)
      .add_raw(0x06000003, short_tokens, 1)
      .add_raw(0x06000004, empty_tokens, 1)
      .write(dir / "short.dat");
  auto archive = Archive::open(dir / "short.dat");
  ASSERT_TRUE(archive);
  struct Case {
    std::uint32_t id;
    std::optional<std::string> content;  // none: fails with `error`
    std::string error;
    std::vector<std::uint64_t> asked;
  };
  // Stored and fully expanding entries ask once for their whole length. The short entry asks for
  // its declared 9, then fails at 3.
  const std::vector<Case> cases = {
      {0x06000001, "plain", "", {5}},
      {0x06000002, big, "", {5000}},
      {0x06000003, std::nullopt,
       "Corruption detected: Decompressed size mismatch for 0x06000003: expected 9, got 3", {9}},
      // More than four stored bytes could ever give: no buffer is asked.
      {0x06000004, std::nullopt,
       "Corruption detected: Decompressed size mismatch for 0x06000004: expected 3016, got 0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Every id is read both whole and into a buffer; successes must agree and make a single
    // request.
    auto whole = read_file(*archive, {}, c.id);
    auto taken = read_into(*archive, {}, c.id);
    if (c.content) {
      ASSERT_TRUE(whole && taken);
      EXPECT_EQ(*whole, byte_vector(*c.content));
      EXPECT_EQ(taken->content, *whole);
      EXPECT_EQ(taken->asked, c.asked);
      continue;
    }
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), c.error);
    // The lenient reading export keeps gives what the tokens hold.
    EXPECT_EQ(*archive->get_file_in_namespace({}, c.id),
              byte_vector(c.id == 0x06000003 ? "abc" : ""));
    std::vector<std::uint64_t> asked;
    auto entry = find_archive_entry(*archive, {}, c.id);
    Bytes room;
    // Filling a buffer fails with the same message as read_file and makes the same requests, none
    // for 0x06000004.
    auto failed = read_entry_into(*archive, *entry, [&](std::uint64_t size) {
      asked.push_back(size);
      room.resize(size);
      return DatResult<std::span<std::byte>>(std::span(room));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.error);
    EXPECT_EQ(asked, c.asked);
  }
  // An id absent from the archive gives NotFound, not a read error.
  EXPECT_EQ(read_file(*archive, {}, 0x06000009).error().kind(), DatErrorKind::NotFound);
}

// VRA entries ask once for their recorded uncompressed size, whether stored or zstd.
TEST(EntryReadTest, VraEntriesFillTheirRecordedSizeAndTheBuffersErrorEndsTheRead) {
  testing::TempDir dir;
  VraWriter writer;
  const std::string big(4000, 'z');  // compresses
  ASSERT_TRUE(writer.add("eor/portal", 0x06000001, 6, byte_vector(big)));
  ASSERT_TRUE(writer.add("eor/portal", 0x06000002, 6, byte_vector("as is")));
  ASSERT_TRUE(std::move(writer).write(dir / "a.vra"));
  auto archive = Archive::open(dir / "a.vra");
  ASSERT_TRUE(archive);
  for (const auto& [id, content] : {std::pair{0x06000001u, big}, {0x06000002u, "as is"s}}) {
    auto taken = read_into(*archive, "eor/portal", id);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->content, byte_vector(content));
    EXPECT_EQ(taken->asked, std::vector<std::uint64_t>{content.size()});
    EXPECT_EQ(*read_file(*archive, "eor/portal", id), byte_vector(content));
  }
  auto entry = find_archive_entry(*archive, "eor/portal", 0x06000001);
  // A callback that cannot give a buffer ends the read with its own error kind.
  auto refused = read_entry_into(*archive, *entry, [](std::uint64_t) {
    return DatResult<std::span<std::byte>>(std::unexpected(DatError::out_of_memory()));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DatErrorKind::OutOfMemory);
  // A wrong namespace gives NotFound even though the id exists under another one.
  EXPECT_EQ(read_file(*archive, "eor/cell", 0x06000001).error().kind(),
            DatErrorKind::NotFound);
}

}  // namespace
}  // namespace vandrel::dat
