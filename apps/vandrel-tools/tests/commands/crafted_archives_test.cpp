// Whole-archive commands against archives crafted to turn them on their
// user: labels that name other directories, links already in the target,
// repeated ids, short expansions, entries that are not one zstd frame, and
// entries that claim gigabytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::tools {
namespace {

namespace fs = std::filesystem;
using testing::append_u32;
using testing::DatBuilder;
using testing::read_file;

using Stored = testing::CraftedEntry;
using testing::crafted_vra;
using testing::zstd_frame;

// Fixture that runs the tool, or a shell script, inside a fresh temporary directory for each test.
class CraftedArchivesTest : public ::testing::Test {
 protected:
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, {}, dir_.path());
  }
  // Runs a shell script in the test's directory with "$0" the tool.
  testing::RunResult script(const std::string& text) {
    // `sh -c` assigns the argument after the script to "$0", so the script can `exec "$0"` to run
    // the tool under the limits it set.
    return testing::run_process({"/bin/sh", "-c", text, DRAVIK_BINARY}, {}, dir_.path());
  }
  // Builds a path inside the test's directory.
  fs::path path(const std::string& name) { return dir_.path() / name; }
  void write(const std::string& name, const std::string& bytes) {
    testing::write_file(path(name), bytes);
  }
  // Every path under the test's directory, relative to it.
  std::vector<std::string> tree() {
    // Sorted so two listings compare equal regardless of iteration order. Tests take it before and
    // after a run to prove nothing was created.
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir_.path());
         it != fs::recursive_directory_iterator(); ++it) {
      names.push_back(fs::relative(it->path(), dir_.path()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempDir dir_;
};

TEST_F(CraftedArchivesTest, UnpackRefusesLabelsThatGiveNoDirectoryOfTheirOwn) {
  const struct {
    std::vector<std::string> labels;
    std::string error;
  } cases[] = {
      {{"..", "eor/portal"}, "namespace \"..\" gives no usable directory name"},
      {{".", "eor/portal"}, "namespace \".\" gives no usable directory name"},
      {{"eor/portal", "eor:portal", "eor_portal"},
       "namespaces \"eor/portal\" and \"eor:portal\" both give the directory name \"eor_portal\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<Stored> entries;
    // Every label gets the same id and content, so only the labels can cause the refusal.
    for (const auto& label : c.labels) entries.push_back({label, 0x01000001, 1, "model"});
    write("crafted.vra", crafted_vra(entries));
    const auto before = tree();
    auto r = run({"unpack", "crafted.vra", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Refusing to unpack: " + c.error + "\n");
    EXPECT_EQ(tree(), before);  // nothing written, not even DIR
  }
}

// Each entry's name already holds a symbolic link, a dangling link or a FIFO. Unpack must replace
// each one without writing through it.
TEST_F(CraftedArchivesTest, UnpackReplacesWhatIsAtAnEntrysNameWithoutFollowingIt) {
  DatBuilder::portal()
      .add(0x01000001, "model")
      .add(0x0E000002, "table")
      .add(0x0E000003, "other")
      .write(path("portal.dat"));
  // "victim" lies outside "out", so an unpack that followed the link would overwrite it.
  write("victim", "precious");
  fs::create_directories(path("out"));
  fs::create_symlink("../victim", path("out/01000001.1"));
  fs::create_symlink("../nowhere", path("out/0E000003.E"));  // dangling
  ASSERT_EQ(::mkfifo(path("out/0E000002.E").c_str(), 0644), 0);  // would block a writer

  auto r = run({"unpack", "portal.dat", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // An unchanged "victim" and a missing "nowhere" show that neither link was followed.
  EXPECT_EQ(read_file(path("victim")), "precious");
  EXPECT_FALSE(fs::exists(path("nowhere")));
  for (const auto& [name, content] : {std::pair{"01000001.1", "model"},
                                      std::pair{"0E000002.E", "table"},
                                      std::pair{"0E000003.E", "other"}}) {
    // `symlink_status` reports the name itself, so the link or FIFO must have been replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("out") / name))) << name;
    EXPECT_EQ(read_file(path("out") / name), content);
  }
}

TEST_F(CraftedArchivesTest, UnpackRefusesANamespaceDirectoryThatIsNotADirectory) {
  write("two.vra", crafted_vra({{"eor/cell", 0x01010001, 0, "cell"},
                                {"eor/portal", 0x01000001, 1, "model"}}));
  fs::create_directories(path("elsewhere"));
  fs::create_directories(path("out"));
  // A link to a real directory still counts as "not a directory", because the name is checked
  // without following it.
  fs::create_directory_symlink("../elsewhere", path("out/eor_portal"));
  auto r = run({"unpack", "two.vra", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Refusing to unpack into \"out/eor_portal\": it exists and is not a "
                   "directory\n");
  // Nothing reached the link's target.
  EXPECT_TRUE(fs::is_empty(path("elsewhere")));
  EXPECT_FALSE(fs::exists(path("out/eor_cell/01010001.0")));  // nothing written first
}

TEST_F(CraftedArchivesTest, UnpackRefusesToOverwriteTheArchiveItReadsAndSaysSoAlone) {
  write("one.vra", crafted_vra({{"eor/portal", 0x01000001, 1, "model"}}));
  fs::create_directories(path("out"));
  // A hard link gives the entry's name the same file as "one.vra", so writing that entry would
  // overwrite the archive being read.
  fs::create_hard_link(path("one.vra"), path("out/01000001.1"));
  auto r = run({"unpack", "one.vra", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Refusing to overwrite the archive being read: \"out/01000001.1\"\n");
  EXPECT_TRUE(fs::is_regular_file(path("one.vra")));
}

// The third entry repeats the first one's id. The first occurrence is kept, and the second is
// counted as damage.
TEST_F(CraftedArchivesTest, ARepeatedIdIsADamagedEntryNotAReplacedFile) {
  write("twice.vra", crafted_vra({{"eor/portal", 0x01000001, 1, "first"},
                                  {"eor/portal", 0x01000002, 1, "two"},
                                  {"eor/portal", 0x01000001, 1, "second"}}));
  auto r = run({"unpack", "twice.vra", "out"});
  // Status 1 even though two files were written, because one entry could not be read.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unpacked 2 files into \"out\"\n");
  EXPECT_EQ(r.err, "skip: eor/portal:01000001: occurs twice in the index\n"
                   "Error: entries that could not be read: 1\n");
  EXPECT_EQ(read_file(path("out/01000001.1")), "first");

  // Convert treats the repeated id as fatal, printing nothing to stdout and leaving no output.
  auto converted = run({"convert", "twice.vra", "-o", "copy.vra"});
  EXPECT_EQ(converted.status, 1);
  EXPECT_EQ(converted.out, "");
  EXPECT_NE(converted.err.find("01000001"), std::string::npos) << converted.err;
  EXPECT_FALSE(fs::exists(path("copy.vra")));
}

TEST_F(CraftedArchivesTest, NativeUnpackFollowsTheFileTypeNotTheIdsTopByte) {
  // In a cell archive the top byte is a landblock coordinate.
  DatBuilder::cell()
      .add(0x0601FFFF, std::string(40, 'L'))
      .add(0x0A02FFFE, std::string(40, 'I'))
      .add(0x06030100, std::string(40, 'E'))
      .write(path("cell.dat"));
  // With and without `--native`, the three cell files must come out identical, so the ids' top
  // bytes trigger no native handling.
  EXPECT_EQ(run({"unpack", "cell.dat", "plain"}).status, 0);
  EXPECT_EQ(run({"unpack", "cell.dat", "native", "--native"}).status, 0);
  std::vector<std::string> plain, native;
  // Only regular files are kept, which skips directories such as unpack's note directory.
  for (const auto& e : fs::directory_iterator(path("plain"))) {
    if (e.is_regular_file()) plain.push_back(e.path().filename().string() + "=" + read_file(e.path()));
  }
  for (const auto& e : fs::directory_iterator(path("native"))) {
    if (e.is_regular_file()) native.push_back(e.path().filename().string() + "=" + read_file(e.path()));
  }
  std::sort(plain.begin(), plain.end());
  std::sort(native.begin(), native.end());
  EXPECT_EQ(plain.size(), 3u);
  EXPECT_EQ(native, plain);

  // A VRA entry's own type decides, whatever its id.
  std::string texture(16, '\x10');
  append_u32(texture, 500);
  texture += std::string(4, '\x14') + "JPEG picture";
  write("typed.vra", crafted_vra({{"eor/portal", 0x01000001, 6, texture},
                                  {"eor/portal", 0x06000001, 1, texture}}));
  EXPECT_EQ(run({"unpack", "typed.vra", "t", "--native"}).status, 0);
  EXPECT_EQ(read_file(path("t/01000001.jpg")), "JPEG picture");
  EXPECT_EQ(read_file(path("t/06000001.1")), texture);
}

TEST_F(CraftedArchivesTest, AShortExpansionIsDamageInWholeArchiveCommands) {
  // Declares 100 bytes; its tokens give 3.
  std::string stored;
  // The first four bytes declare the expanded length of 100.
  append_u32(stored, 100);
  // The literal is split so "\x00" cannot run on into the hex digit "a". The explicit length of 4
  // keeps the embedded NUL byte.
  stored += std::string("\x00" "abc", 4);
  DatBuilder::portal()
      .add(0x0E000001, "fine")
      .add_raw(0x0E000002, stored, 1)
      .add_raw(0x0E000003, "ab", 1)  // too short to declare a length
      .write(path("short.dat"));

  // Unpack writes only "fine", reports each bad entry on its own skip line, and ends with status
  // 1.
  auto unpacked = run({"unpack", "short.dat", "out"});
  EXPECT_EQ(unpacked.status, 1);
  EXPECT_EQ(unpacked.out, "Unpacked 1 files into \"out\"\n");
  EXPECT_EQ(unpacked.err,
            "skip: 0E000002: Corruption detected: Decompressed size mismatch for "
            "0x0E000002: expected 100, got 3\n"
            "skip: 0E000003: Corruption detected: Compressed entry 0x0E000003 of 2 "
            "bytes holds no declared length\n"
            "Error: entries that could not be read: 2\n");
  EXPECT_FALSE(fs::exists(path("out/0E000002.E")));

  // Convert stops at the first unreadable entry, in index order 0x0E000002, and leaves no archive.
  auto converted = run({"convert", "short.dat", "-o", "short.vra"});
  EXPECT_EQ(converted.status, 1);
  EXPECT_EQ(converted.err,
            "Error: Failed to read entry eor/portal:0E000002 from \"short.dat\"\n\nCaused by:\n"
            "    Corruption detected: Decompressed size mismatch for 0x0E000002: expected 100, "
            "got 3\n");
  EXPECT_FALSE(fs::exists(path("short.vra")));

  // A single entry read keeps its bytes as they come.
  auto exported = run({"export", "short.dat", "0x0E000002", "-o", "one.bin"});
  EXPECT_EQ(exported.status, 0);
  // The three bytes the tokens actually give, not the declared 100.
  EXPECT_EQ(read_file(path("one.bin")), "abc");
}

TEST_F(CraftedArchivesTest, AnEntryIsExactlyOneZstdFrame) {
  const std::string content = "payload payload payload";
  // A zstd skippable frame: magic number, 4-byte payload length, then the 4 payload bytes "hide".
  std::string skippable;
  append_u32(skippable, 0x184D2A50);
  append_u32(skippable, 4);
  skippable += "hide";
  // Two valid frames whose concatenated output equals `content`, so only the frame count makes the
  // entry wrong.
  const std::string two_frames = zstd_frame("payload ") + zstd_frame("payload payload");
  const auto size = static_cast<std::uint32_t>(content.size());
  // Each entry declares the same expanded size. Only the first one is a single frame with nothing
  // before or after it.
  write("frames.vra", crafted_vra({{"eor/portal", 0x01000001, 1, zstd_frame(content), 1, size},
                                   {"eor/portal", 0x01000002, 1, two_frames, 1, size},
                                   {"eor/portal", 0x01000003, 1, skippable + zstd_frame(content),
                                    1, size},
                                   {"eor/portal", 0x01000004, 1, zstd_frame(content) + "x", 1,
                                    size}}));
  // Used with `fmt::runtime` because the string is a runtime value rather than a literal.
  const std::string damaged = "Corruption detected: Entry 0x{:08X} is not stored as exactly one "
                              "zstd frame";
  auto verified = run({"verify", "frames.vra"});
  EXPECT_EQ(verified.status, 1);
  std::string expected;
  // Entries 2 to 4 each get one problem line, in id order.
  for (const std::uint32_t id : {0x01000002u, 0x01000003u, 0x01000004u}) {
    expected += fmt::format("eor/portal:{:08X}: ", id) + fmt::format(fmt::runtime(damaged), id) +
                "\n";
  }
  EXPECT_EQ(verified.out, expected + "Verified 4 entries: 3 problems found\n");

  auto unpacked = run({"unpack", "frames.vra", "out"});
  EXPECT_EQ(unpacked.status, 1);
  // Only the single-frame entry is unpacked.
  EXPECT_EQ(unpacked.out, "Unpacked 1 files into \"out\"\n");
  EXPECT_EQ(read_file(path("out/01000001.1")), content);
}

TEST_F(CraftedArchivesTest, EntriesClaimingGigabytesAreCheckedInBoundedMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "an address-space limit does not suit AddressSanitizer's shadow memory";
#endif
  // Four entries of 1 GiB each in well under 1 MB, checked and compared
  // under a 384 MiB address-space limit.
  std::vector<Stored> entries;
  for (std::uint32_t k = 1; k <= 4; ++k) {
    // Each stored frame is small but expands to 1u << 30 = 1073741824 bytes.
    entries.push_back({"eor/portal", k, 1, testing::rle_zstd_frame(1u << 30), 1, 1u << 30});
  }
  write("bomb.vra", crafted_vra(entries));
  // "other.vra" differs only in its fourth entry, which expands to one byte less, 1073741823.
  entries[3].bytes = testing::rle_zstd_frame((1u << 30) - 1);
  entries[3].size = (1u << 30) - 1;
  write("other.vra", crafted_vra(entries));
  for (const char* threads : {"1", "2"}) {
    // `ulimit -v` takes KiB: 393216 KiB = 384 MiB, well under one entry's 1 GiB. `exec` keeps the
    // limit for the tool itself. Both thread counts must pass.
    auto r = script(fmt::format("ulimit -v 393216; exec \"$0\" verify bomb.vra --threads {}",
                                threads));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Verified 4 entries: no problems found\n");
  }
  // diff exits 1 when it finds a difference. Here only entry 4 differs, by its size.
  auto r = script("ulimit -v 393216; exec \"$0\" diff bomb.vra other.vra");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "~ eor/portal:00000004 (1073741824 -> 1073741823 bytes)\n"
                   "0 added, 0 removed, 1 changed, 3 unchanged\n");
}

TEST_F(CraftedArchivesTest, EveryEntryWithALabelOfItsOwn) {
  // One span, but each entry's own field names another namespace.
  std::vector<Stored> entries;
  for (std::uint32_t k = 0; k < 40; ++k) {
    entries.push_back({fmt::format("ns/{:02}", k), k, 1, fmt::format("c{}", k)});
  }
  // One span claims all 40 entries for "ns/00", but entries 1 to 39 carry other labels, giving 39
  // problems.
  write("labels.vra", crafted_vra(entries, {{"ns/00", 0, 40}}));
  auto verified = run({"verify", "labels.vra"});
  EXPECT_EQ(verified.status, 1);
  // Entry k = 39 has id 0x27 and label "ns/39".
  EXPECT_NE(verified.out.find("ns/39:00000027: lies in the span of namespace ns/00\n"),
            std::string::npos);
  EXPECT_NE(verified.out.find("Verified 40 entries: 39 problems found\n"), std::string::npos);

  auto unpacked = run({"unpack", "labels.vra", "out"});
  EXPECT_EQ(unpacked.status, 0) << unpacked.err;
  // Unpack places each entry by its own label, so "ns/39" becomes directory "ns_39" and entry 39
  // becomes "00000027.1".
  EXPECT_EQ(read_file(path("out/ns_39/00000027.1")), "c39");
}

}  // namespace
}  // namespace vandrel::tools
