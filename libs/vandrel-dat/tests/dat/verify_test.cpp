// The DAT check walk: a sound archive has no problems, and each kind of
// damage the builder's image can be given is reported where it lies.

#include "vandrel/dat/dat/verify.hpp"

#include <functional>
#include <new>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using testing::BuiltDat;
using testing::DatBuilder;
using testing::get_u32;
using testing::put_u32;

// Every problem as "where: what", in report order.
std::vector<std::string> problems_of(const std::string& image) {
  testing::TempDir dir;
  testing::write_file(dir / "a.dat", image);
  auto file = File::open_read(dir / "a.dat");
  auto report = verify_dat(*file);
  EXPECT_TRUE(report.has_value());
  if (!report) return {"cannot open"};
  std::vector<std::string> lines;
  auto place = [](const VerifyPlace& p) {
    if (p.kind == VerifyPlace::Kind::Header) return std::string("header");
    if (p.kind == VerifyPlace::Kind::DirectoryNode) return fmt::format("node 0x{:X}", p.value);
    return fmt::format("{:08X}", p.value);
  };
  for (const auto& p : report->leading) lines.push_back(place(p.place) + ": " + p.what);
  for (const auto& [i, what] : report->entry_problems) {
    lines.push_back(fmt::format("{:08X}: {}", report->entries[i].id, what));
  }
  const BlockChainReader chains(*file, report->header.block_size, report->file_len);
  for (std::size_t i = 0; i < report->entries.size(); ++i) {
    if (!report->needs_expansion_check[i]) continue;
    auto checked = check_compressed_entry(chains, report->entries[i]);
    EXPECT_TRUE(checked.has_value());
    if (checked && *checked) lines.push_back(fmt::format("{:08X}: {}", report->entries[i].id, **checked));
  }
  for (const auto& p : report->trailing) lines.push_back(place(p.place) + ": " + p.what);
  return lines;
}

// A two-level portal archive: 70 entries force a root with children.
BuiltDat sample() {
  DatBuilder builder = DatBuilder::portal();
  for (std::uint32_t i = 0; i < 70; ++i) builder.add(0x0E000000 + i, std::string(10 + i, 'x'));
  builder.add(0x06000001, std::string(3000, 'p'));
  builder.add_compressed(0x0A000001, std::string(2000, 's') + "tail");
  return builder.build();
}

constexpr std::size_t kHeader = 0x140;

TEST(VerifyDat, SoundArchiveHasNoProblems) {
  const BuiltDat built = sample();
  EXPECT_EQ(problems_of(built.image), std::vector<std::string>{});
  testing::TempDir dir;
  testing::write_file(dir / "a.dat", built.image);
  EXPECT_EQ(verify_dat(*File::open_read(dir / "a.dat"))->entries.size(), 72u);
}

TEST(VerifyDat, EachDamageIsReportedWhereItLies) {
  const BuiltDat base = sample();
  const std::uint32_t child = base.node_offsets.at(1);
  const std::uint32_t big = base.file_offsets.at(0x06000001);
  const std::uint32_t packed = base.file_offsets.at(0x0A000001);
  const std::uint32_t small = base.file_offsets.at(0x0E000001);
  const auto len = static_cast<std::uint32_t>(base.image.size());
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string expected;  // a line the report must hold
  };
  const std::vector<Case> cases = {
      {"magic", [](std::string& i) { put_u32(i, kHeader, 0x1234); },
       "header: magic is 0x00001234, not 0x00005442"},
      {"file size", [](std::string& i) { put_u32(i, kHeader + 8, 5); },
       fmt::format("header: recorded file size 5 differs from the real size {}", len)},
      {"block size", [](std::string& i) { put_u32(i, kHeader + 4, 4); },
       "header: block size 4 leaves no room for data"},
      {"entry count", [&](std::string& i) { put_u32(i, child + 4 + 248, 62); },
       fmt::format("node 0x{:X}: entry count 62 exceeds 61", child)},
      {"key order",
       [&](std::string& i) { put_u32(i, child + 4 + 252 + 4, 0x7F000000); },
       "does not follow"},
      {"branch outside",
       [&](std::string& i) { put_u32(i, base.root_offset + 4, 0x7FFFFF00); },
       "node 0x7FFFFF00: chain block 0x7FFFFF00 lies outside the file"},
      {"tree loop", [&](std::string& i) { put_u32(i, base.root_offset + 4, base.root_offset); },
       fmt::format("node 0x{:X}: reached a second time; the tree loops", base.root_offset)},
      {"chain outside", [&](std::string& i) { put_u32(i, big, 0x7FFFFF00); },
       "06000001: chain block 0x7FFFFF00 lies outside the file"},
      {"chain too short", [&](std::string& i) { put_u32(i, big, 0); },
       "06000001: chain of 1 blocks holds 1020 of its 3000 bytes"},
      {"chain loop", [&](std::string& i) { put_u32(i, big + 1024, big); },
       fmt::format("06000001: chain loops back to block 0x{:08X}", big)},
      {"shared block", [&](std::string& i) { put_u32(i, big + 1024, small); },
       fmt::format("0E000001: chain block 0x{:08X} is also used by entry 06000001", small)},
      {"block in a node", [&](std::string& i) { put_u32(i, big + 1024, child); },
       fmt::format("is also used by directory node 0x{:08X}", child)},
      {"compressed length", [&](std::string& i) { put_u32(i, packed + 4, 5000); },
       "0A000001: compressed content expands to 2004 bytes, not its declared 5000"},
      {"free list in use", [&](std::string& i) { put_u32(i, kHeader + 0x14, small); },
       fmt::format("header: free list: block 0x{:08X} is in use by entry 0E000001", small)},
  };
  for (const Case& c : cases) {
    std::string image = base.image;
    c.damage(image);
    const auto lines = problems_of(image);
    bool found = false;
    for (const auto& line : lines) found = found || line.find(c.expected) != std::string::npos;
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    EXPECT_TRUE(found) << c.name << ": wanted \"" << c.expected << "\" in\n" << all;
  }
}

TEST(VerifyDat, ShortHeaderCannotBeChecked) {
  testing::TempDir dir;
  testing::write_file(dir / "a.dat", std::string(0x150, '\0'));
  auto report = verify_dat(*File::open_read(dir / "a.dat"));
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), DatErrorKind::BinRead);
}

// Memory that runs out during the walk is an error value, never an
// exception out of the library.
TEST(VerifyDat, MemoryRunningOutIsAnError) {
  testing::TempDir dir;
  testing::write_file(dir / "a.dat", sample().image);
  auto report = verify_dat(*File::open_read(dir / "a.dat"),
                           [](const DatVerifyReport&) { throw std::bad_alloc(); });
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), DatErrorKind::OutOfMemory);
  EXPECT_EQ(report.error().message(), "out of memory");
}

}  // namespace
}  // namespace vandrel::dat
