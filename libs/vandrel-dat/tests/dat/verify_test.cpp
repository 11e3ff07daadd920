// The DAT check walk: a sound archive has no problems, and each kind of
// damage the builder's image can be given is reported where it lies.

#include "vandrel/dat/dat/verify.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
  // Problems are collected in report order: leading problems, then problems per entry, then
  // compressed-expansion problems, then trailing problems.
  testing::TempDir dir;
  testing::write_file(dir / "a.dat", image);
  auto file = File::open_read(dir / "a.dat");
  auto report = verify_dat(*file);
  EXPECT_TRUE(report.has_value());
  // The marker line makes any comparison against expected problems fail visibly.
  if (!report) return {"cannot open"};
  std::vector<std::string> lines;
  // Header problems print as "header", nodes print as unpadded hex, and anything else prints as
  // 8-digit hex.
  auto place = [](const VerifyPlace& p) {
    if (p.kind == VerifyPlace::Kind::Header) return std::string("header");
    if (p.kind == VerifyPlace::Kind::DirectoryNode) return fmt::format("node 0x{:X}", p.value);
    return fmt::format("{:08X}", p.value);
  };
  for (const auto& p : report->leading) lines.push_back(place(p.place) + ": " + p.what);
  for (const auto& [i, what] : report->entry_problems) {
    lines.push_back(fmt::format("{:08X}: {}", report->entries[i].id, what));
  }
  // Compressed entries are expanded afterwards, through a chain reader built from the block size
  // and file length in the report.
  const BlockChainReader chains(*file, report->header.block_size, report->file_len);
  for (std::size_t i = 0; i < report->entries.size(); ++i) {
    // Only entries the walk flagged are expanded. The outer optional-like value reports failure of
    // the check itself, and the inner one holds a problem if there is one.
    if (!report->needs_expansion_check[i]) continue;
    auto checked = check_compressed_entry(chains, report->entries[i]);
    EXPECT_TRUE(checked.has_value());
    if (checked && *checked) lines.push_back(fmt::format("{:08X}: {}", report->entries[i].id, **checked));
  }
  // Trailing problems come after every entry line; the free-list problems show up here in the
  // combined case below.
  for (const auto& p : report->trailing) lines.push_back(place(p.place) + ": " + p.what);
  return lines;
}

// A two-level portal archive: 70 entries force a root with children.
BuiltDat sample() {
  // 70 entries exceed the 61 a node holds, so the root must have children. With 1024-byte blocks
  // the 3000-byte entry spans three blocks of 1020, and the compressed entry expands to 2004
  // bytes.
  DatBuilder builder = DatBuilder::portal();
  for (std::uint32_t i = 0; i < 70; ++i) builder.add(0x0E000000 + i, std::string(10 + i, 'x'));
  builder.add(0x06000001, std::string(3000, 'p'));
  builder.add_compressed(0x0A000001, std::string(2000, 's') + "tail");
  return builder.build();
}

// Header fields start here. +4 is block_size, +8 is file_size, +0x14 is free_head and +0x20 is
// root_offset.
constexpr std::size_t kHeader = 0x140;

TEST(VerifyDat, ALargeExpansionIsMeasuredWithoutBeingHeld) {
  // 5 MiB of one byte, then the same stream
  // declaring one byte more than it gives.
  const std::string content(5u << 20, 'z');
  const std::string stored = testing::lzss_compress(content);
  std::string damaged = stored;
  // The stream's first word is its declared length. 5 MiB = 5242880, so the damaged copy declares
  // 5242881.
  put_u32(damaged, 0, static_cast<std::uint32_t>(content.size() + 1));
  const BuiltDat built = DatBuilder::portal()
                             .add_raw(0x0A000001, stored, 1)
                             .add_raw(0x0A000002, damaged, 1)
                             .build();
  EXPECT_EQ(problems_of(built.image),
            std::vector<std::string>{"0A000002: compressed content expands to 5242880 bytes, "
                                     "not its declared 5242881"});
}

TEST(VerifyDat, SoundArchiveHasNoProblems) {
  const BuiltDat built = sample();
  EXPECT_EQ(problems_of(built.image), std::vector<std::string>{});
  testing::TempDir dir;
  testing::write_file(dir / "a.dat", built.image);
  // 72 = the 70 small entries plus the large one and the compressed one.
  EXPECT_EQ(verify_dat(*File::open_read(dir / "a.dat"))->entries.size(), 72u);
}

TEST(VerifyDat, EachDamageIsReportedWhereItLies) {
  const BuiltDat base = sample();
  const std::uint32_t child = base.node_offsets.at(1);
  const std::uint32_t big = base.file_offsets.at(0x06000001);
  const std::uint32_t packed = base.file_offsets.at(0x0A000001);
  const std::uint32_t small = base.file_offsets.at(0x0E000001);
  // The real image size, which the file-size message reports.
  const auto len = static_cast<std::uint32_t>(base.image.size());
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string expected;  // a line the report must hold
  };
  // Within a node, +4+248 is the entry count and +4+252+4 is entry 0's id. big is the first block
  // of the 3000-byte entry and big + 1024 is its second block's link word, so relinking there
  // makes a loop or a shared block. packed + 4 is the compressed stream's declared length.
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
    // A case passes if any line contains its expected text; other problems may appear alongside
    // it.
    for (const auto& line : lines) found = found || line.find(c.expected) != std::string::npos;
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    EXPECT_TRUE(found) << c.name << ": wanted \"" << c.expected << "\" in\n" << all;
  }
}

// Three entries, the first over several blocks, under a one-node directory.
BuiltDat three_entries(std::uint32_t block_size) {
  // A one-node directory on the given block size, with dataset 1.
  return DatBuilder({0x5442, block_size, 1})
      .add(0x06000001, std::string(3000, 'p'))
      .add(0x0E000001, "first")
      .add(0x0E000002, "second")
      .build();
}

// Where byte `at` of the chain from `start` lies in the image.
std::size_t chain_byte(const std::string& image, std::uint32_t start, std::size_t at) {
  // Each block's payload is the block size from the header minus the 4-byte link word.
  const std::size_t payload = get_u32(image, kHeader + 4) - 4;
  std::size_t block = start;
  // The loop follows link words until at falls inside a block. For example, with 1024-byte blocks,
  // byte 1100 lies 80 bytes into the second block.
  for (; at >= payload; at -= payload) block = get_u32(image, block);
  return block + 4 + at;
}

// Sets the first block of the k-th entry (by id) of a one-node directory.
void put_entry_offset(std::string& image, std::size_t k, std::uint32_t offset) {
  // The node can span several blocks (with 5-byte blocks, 1 byte each), so every byte of entry k's
  // offset field is located through the chain and written little-endian.
  const std::uint32_t root = get_u32(image, kHeader + 0x20);
  for (std::size_t b = 0; b < 4; ++b) {
    image[chain_byte(image, root, 252 + 24 * k + 8 + b)] = static_cast<char>(offset >> (8 * b));
  }
}

// The cases show the first block starting at the header's end rounded up to the block size. 0x190
// becomes 0x400 for 1024-byte blocks, 0x200 for 256-byte blocks and 400 for 5-byte blocks.
TEST(VerifyDat, ChainBlocksLieOnTheBlockGridPastTheHeader) {
  const BuiltDat portal = three_entries(1024);  // the header's block: 0x000-0x3FF
  const BuiltDat cell = three_entries(256);     // the header's blocks: 0x000-0x1FF
  const BuiltDat tiny = three_entries(5);       // the header's blocks: 0x000-0x18F
  const std::uint32_t big = portal.file_offsets.at(0x06000001);
  const std::uint32_t second = portal.file_offsets.at(0x0E000002);
  const std::uint32_t root = portal.root_offset;
  const std::uint32_t tiny_big = tiny.file_offsets.at(0x06000001);
  const std::uint32_t tiny_root = tiny.root_offset;
  const auto header = [](std::uint32_t block, std::uint32_t first) {
    return fmt::format("block 0x{:08X} lies in the header, before the first block at 0x{:08X}",
                       block, first);
  };
  const auto unaligned = [](std::uint32_t block, std::uint32_t block_size) {
    return fmt::format("block 0x{:08X} is not aligned to the block size {}", block, block_size);
  };
  struct Case {
    const char* name;
    const BuiltDat& base;
    std::function<void(std::string&)> damage;
    std::vector<std::string> expected;  // every problem, in report order
  };
  // Entry index k follows id order: 0 is 06000001, 1 is 0E000001 and 2 is 0E000002. With 5-byte
  // blocks, tiny_big + 10 is aligned and is the big entry's third block. tiny_big + 12 is
  // unaligned. tiny_root + 35 is the node's eighth block.
  const std::vector<Case> cases = {
      {"sound, large blocks", portal, [](std::string&) {}, {}},
      {"sound, tiny blocks", tiny, [](std::string&) {}, {}},
      {"entry at the file's start",
       portal,
       [](std::string& i) { put_entry_offset(i, 1, 0); },
       {"0E000001: chain " + header(0, 0x400)}},
      {"entry inside the header's block",
       portal,
       [](std::string& i) { put_entry_offset(i, 1, 4); },
       {"0E000001: chain " + header(4, 0x400)}},
      {"entry in the second of the header's blocks",
       cell,
       [](std::string& i) { put_entry_offset(i, 1, 0x100); },
       {"0E000001: chain " + header(0x100, 0x200)}},
      {"entry inside another entry's block",
       portal,
       [&](std::string& i) { put_entry_offset(i, 2, big + 8); },
       {"0E000002: chain " + unaligned(big + 8, 1024)}},
      {"chain into the middle of a node",
       portal,
       [&](std::string& i) { put_u32(i, big, root + 8); },
       {"06000001: chain " + unaligned(root + 8, 1024)}},
      {"chain onto a node's second block",
       portal,
       [&](std::string& i) { put_u32(i, big + 1024, root + 1024); },
       {fmt::format("06000001: chain block 0x{:08X} is also used by directory node 0x{:08X}",
                    root + 1024, root)}},
      {"root in the header's block",
       portal,
       [](std::string& i) { put_u32(i, kHeader + 0x20, 0x200); },
       {"node 0x200: chain " + header(0x200, 0x400)}},
      {"root inside an entry's block",
       portal,
       [&](std::string& i) { put_u32(i, kHeader + 0x20, second + 4); },
       {fmt::format("node 0x{:X}: chain ", second + 4) + unaligned(second + 4, 1024)}},
      {"free list in the header's block",
       portal,
       [](std::string& i) { put_u32(i, kHeader + 0x14, 4); },
       {"header: free list: " + header(4, 0x400)}},
      {"free list inside an entry's block",
       portal,
       [&](std::string& i) { put_u32(i, kHeader + 0x14, second + 8); },
       {"header: free list: " + unaligned(second + 8, 1024)}},
      {"free list on an entry's block",
       portal,
       [&](std::string& i) { put_u32(i, kHeader + 0x14, big + 1024); },
       {fmt::format("header: free list: block 0x{:08X} is in use by entry 06000001", big + 1024)}},
      {"every rule at once, in walk order",
       portal,
       [&](std::string& i) {
         // Patched first, yet reported second: entries are reported in walk order.
         put_entry_offset(i, 2, 0);
         // 16 bytes into the big entry's second block, so it is off the 1024 grid.
         put_entry_offset(i, 1, big + 1024 + 16);
         // The free-list problem is trailing, so it comes last.
         put_u32(i, kHeader + 0x14, root + 2);
       },
       {"0E000001: chain " + unaligned(big + 1024 + 16, 1024),
        "0E000002: chain " + header(0, 0x400), "header: free list: " + unaligned(root + 2, 1024)}},
      {"tiny blocks: entry in the header",
       tiny,
       [](std::string& i) { put_entry_offset(i, 1, 395); },
       {"0E000001: chain " + header(395, 400)}},
      {"tiny blocks: entry inside another entry's block",
       tiny,
       [&](std::string& i) { put_entry_offset(i, 2, tiny_big + 12); },
       {"0E000002: chain " + unaligned(tiny_big + 12, 5)}},
      {"tiny blocks: entry on another entry's block",
       tiny,
       [&](std::string& i) { put_entry_offset(i, 2, tiny_big + 10); },
       {fmt::format("0E000002: chain block 0x{:08X} is also used by entry 06000001",
                    tiny_big + 10)}},
      {"tiny blocks: chain into a node",
       tiny,
       [&](std::string& i) { put_u32(i, tiny_big + 5, tiny_root + 35); },
       {fmt::format("06000001: chain block 0x{:08X} is also used by directory node 0x{:08X}",
                    tiny_root + 35, tiny_root)}},
  };
  for (const Case& c : cases) {
    std::string image = c.base.image;
    c.damage(image);
    // The whole list is compared, so any extra or reordered problem fails.
    EXPECT_EQ(problems_of(image), c.expected) << c.name;
  }
}

// A forked child walks an archive of tiny blocks with no more address space
// left to it than twice the archive's length.
TEST(VerifyDat, TinyBlocksAreCheckedInBoundedMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "an address-space limit does not suit AddressSanitizer's shadow memory";
#endif
  // 16 MB of 5-byte blocks, nearly all of them one entry's chain.
  const BuiltDat built =
      DatBuilder({0x5442, 5, 1}).add(0x06000001, std::string(3'200'000, 't')).build();
  testing::TempDir dir;
  testing::write_file(dir / "tiny.dat", built.image);
  // The address-space limit is applied only in the forked child, leaving the test runner
  // unaffected.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The first field of statm is the process's total size in pages. The limit is that size plus
    // twice the image, roughly 16 MB more of headroom.
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    // Exit codes 3 and 4 mark setup failures, kept separate from a failed check.
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(3);
    std::fclose(statm);
    const rlim_t limit =
        pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 2 * built.image.size();
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) _exit(4);
    try {
      auto file = File::open_read(dir / "tiny.dat");
      auto report = verify_dat(*file);
      // Success requires a report with the single entry and no entry problems.
      _exit(report && report->entries.size() == 1 && report->entry_problems.empty() ? 0 : 1);
    } catch (...) {
      _exit(2);  // out of memory
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: out of memory";
}

// A header declaring blocks of a gigabyte over a file of several: the link
// scan reads each block's link word, never a block whole, so a forked child
// walks it with 64 MiB of address space to spare.
TEST(VerifyDat, HugeDeclaredBlocksAreScannedInBoundedMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "an address-space limit does not suit AddressSanitizer's shadow memory";
#endif
  std::string image = three_entries(1024).image;
  // 1 << 30 makes the declared block size 1 GiB.
  put_u32(image, kHeader + 4, 1u << 30);
  testing::TempDir dir;
  const auto path = dir / "huge.dat";
  testing::write_file(path, image);
  // Sparse: three blocks' worth that take no room.
  ASSERT_EQ(::truncate(path.c_str(), off_t{3} << 30), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) _exit(3);
    std::fclose(statm);
    // The headroom is 64 MiB, far below a single 1 GiB block.
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) _exit(4);
    try {
      auto file = File::open_read(path);
      // Only success is required here; any problems in the report are ignored.
      _exit(verify_dat(*file) ? 0 : 1);
    } catch (...) {
      _exit(2);  // out of memory
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: out of memory";
}

TEST(VerifyDat, ShortHeaderCannotBeChecked) {
  testing::TempDir dir;
  // 0x150 bytes stop 16 bytes into the header, which starts at 0x140.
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
  // A bad_alloc thrown from the callback, which receives the report, must come back as an
  // OutOfMemory error.
  auto report = verify_dat(*File::open_read(dir / "a.dat"),
                           [](const DatVerifyReport&) { throw std::bad_alloc(); });
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), DatErrorKind::OutOfMemory);
  EXPECT_EQ(report.error().message(), "out of memory");
}

}  // namespace
}  // namespace vandrel::dat
