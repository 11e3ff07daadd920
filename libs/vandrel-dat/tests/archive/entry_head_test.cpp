#include "vandrel/dat/archive/entry_head.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/dat/archive/entry_read.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::dat {
namespace {

using namespace std::string_literals;

std::string head_of(const Archive& archive, std::uint32_t id, std::size_t limit) {
  auto entry = find_archive_entry(archive, NamespaceChoice(), id);
  if (!entry) return "error: " + entry.error().message();
  auto head = read_entry_head(archive, *entry, limit);
  if (!head) return "error: " + head.error().message();
  return {reinterpret_cast<const char*>(head->data()), head->size()};
}

// The first bytes of stored and compressed entries of both formats, however
// long the entry: a bomb declaring 4 GiB gives its head at once.
TEST(EntryHeadTest, TheHeadIsTheContentsFirstBytes) {
  testing::TempDir dir;
  std::string big;
  for (int i = 0; i < 3000; ++i) big += static_cast<char>('a' + i % 26);
  testing::DatBuilder::portal()
      .add(0x06000001, "plain")
      .add(0x06000002, big)
      .add_compressed(0x06000003, big)
      .add_raw(0x06000004, "\xC8\x0B\x00\x00"s, 1)  // declares 3016 bytes, expands to none
      .write(dir / "heads.dat");
  testing::write_file(dir / "heads.vra",
                      testing::crafted_vra({{"eor/portal", 0x06000001, 6, big},
                                            {"eor/portal", 0x06000002, 6, testing::zstd_frame(big), 1,
                                             static_cast<std::uint32_t>(big.size())},
                                            {"eor/portal", 0x06000003, 6, testing::rle_zstd_frame(0xFFFFFFFF), 1,
                                             0xFFFFFFFF}}));
  auto dat = Archive::open(dir / "heads.dat");
  auto vra = Archive::open(dir / "heads.vra");
  ASSERT_TRUE(dat && vra);
  struct Case {
    const Archive* archive;
    std::uint32_t id;
    std::string head;
  };
  const std::vector<Case> cases = {
      {&*dat, 0x06000001, "plain"},
      {&*dat, 0x06000002, big.substr(0, 20)},
      {&*dat, 0x06000003, big.substr(0, 20)},
      {&*dat, 0x06000004,
       "error: Corruption detected: Decompressed size mismatch for 0x06000004: expected 3016, got 0"},
      {&*vra, 0x06000001, big.substr(0, 20)},
      {&*vra, 0x06000002, big.substr(0, 20)},
      {&*vra, 0x06000003, std::string(20, 'z')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(head_of(*c.archive, c.id, 20), c.head) << (c.archive == &*dat ? "dat " : "vra ") << c.id;
  }
}

// A compressed DAT entry's head is expanded from the first block of its
// chain alone: with the chain broken after it, every head still reads (each
// the content's first bytes, however the tokens fall) while the whole
// content cannot.
TEST(EntryHeadTest, ACompressedDatHeadReadsTheChainsFirstBlockAlone) {
  testing::TempDir dir;
  std::string content;
  // Letters that compress little, with runs taken again (matches) among them.
  std::uint32_t seed = 1;
  while (content.size() < 6000) {
    seed = seed * 1103515245 + 12345;
    if (seed >> 28 == 0 && content.size() > 40) {
      content += content.substr(content.size() - 40 + seed % 20, 3 + (seed >> 8) % 15);
    } else {
      content += static_cast<char>('a' + (seed >> 16) % 26);
    }
  }
  testing::BuiltDat built = testing::DatBuilder::portal().add_compressed(0x06000001, content).build();
  testing::put_u32(built.image, built.file_offsets.at(0x06000001), 0x7FFFFC00);  // the next block: none
  testing::write_file(dir / "broken.dat", built.image);
  auto archive = Archive::open(dir / "broken.dat");
  ASSERT_TRUE(archive);
  auto entry = find_archive_entry(*archive, NamespaceChoice(), 0x06000001);
  ASSERT_TRUE(entry);
  EXPECT_FALSE(read_entry_content(*archive, *entry));
  for (std::size_t limit = 0; limit <= 400; ++limit) {
    EXPECT_EQ(head_of(*archive, 0x06000001, limit), content.substr(0, limit)) << limit;
  }
}

}  // namespace
}  // namespace vandrel::dat
