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

}  // namespace
}  // namespace vandrel::dat
