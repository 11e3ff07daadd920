// Golden tests of the whole-archive commands unpack, verify and diff, on DAT
// and VRA archives, sound and damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::tools {
namespace {

namespace fs = std::filesystem;
using testing::append_u32;
using testing::DatBuilder;
using testing::put_u32;
using testing::read_file;

// A texture record: a 24-byte prefix (sixteen 0x10 bytes, the u32 500, four 0x14 bytes) followed
// by "JPEG picture". Native unpack keeps only that text.
std::string jpeg_texture() {
  std::string record(16, '\x10');
  append_u32(record, 500);
  return record + std::string(4, '\x14') + "JPEG picture";
}
// A sound record: thirty 0x0C bytes, then "samples". Native unpack names it .wav.
std::string sound() { return std::string(30, '\x0C') + "samples"; }

class ArchiveCommandsTest : public ::testing::Test {
 protected:
  // Runs the binary with the temporary directory as its working directory, so relative paths in
  // args land there.
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, {}, dir_.path());
  }
  // An absolute path in the temporary directory, for files the test writes itself rather than
  // through the binary.
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  // The files of an unpacked directory, without the note unpack leaves in
  // ".vandrel" (checked on its own).
  std::vector<std::string> names_in(const std::string& name) {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    for (const auto& e : fs::directory_iterator(dir_ / name)) {
      if (e.path().filename() != ".vandrel") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Four entries of different types, one of them stored compressed. Most tests here unpack, pack,
  // verify or diff this archive.
  void portal_dat() {
    DatBuilder::portal()
        .add(0x06000001, jpeg_texture())
        .add(0x0A000001, sound())
        .add_compressed(0x0E000002, std::string(3000, 'T') + "table")
        .add(0x01000001, "model")
        .write(path("portal.dat"));
  }
  testing::TempDir dir_;
};

TEST_F(ArchiveCommandsTest, UnpackThenPackGivesTheArchiveTheWriterMakes) {
  portal_dat();
  // Both thread counts must give byte-identical packs, which shows that unpack's output does not
  // depend on --threads.
  for (const unsigned threads : {1u, 3u}) {
    const std::string out = fmt::format("out{}", threads);
    // The target lies two levels below a directory that does not exist yet, so unpack creates the
    // missing parents.
    auto unpacked = run({"unpack", "portal.dat", out + "/deep", "--threads", std::to_string(threads)});
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_EQ(unpacked.err, "");
    EXPECT_EQ(unpacked.out, fmt::format("Unpacked 4 files into \"{}/deep\"\n", out));
    EXPECT_EQ(names_in(out + "/deep"),
              (std::vector<std::string>{"01000001.1", "06000001.6", "0A000001.A", "0E000002.E"}));
    // The compressed table comes out expanded: 3000 'T' bytes plus "table", 3005 bytes.
    EXPECT_EQ(read_file(dir_ / out / "deep/0E000002.E"), std::string(3000, 'T') + "table");
    EXPECT_EQ(run({"vra-pack", "-c", out + "/deep", out + ".vra"}).status, 0);
  }
  EXPECT_EQ(read_file(dir_ / "out1.vra"), read_file(dir_ / "out3.vra"));

  // The same entries through the library's writer.
  dat::VraWriter writer;
  auto add = [&](std::uint32_t id, std::uint32_t type, const std::string& content) {
    ASSERT_TRUE(writer.add("eor/portal", id, type, testing::byte_vector(content)));
  };
  add(0x01000001, 0x1, "model");
  add(0x06000001, 0x6, jpeg_texture());
  add(0x0A000001, 0xA, sound());
  add(0x0E000002, 0xE, std::string(3000, 'T') + "table");
  ASSERT_TRUE(std::move(writer).write(dir_ / "writer.vra"));
  EXPECT_EQ(read_file(dir_ / "out1.vra"), read_file(dir_ / "writer.vra"));

  auto same = run({"diff", "portal.dat", "out1.vra"});
  // diff compares a DAT against a VRA by content, and all four entries match.
  EXPECT_EQ(same.out, "0 added, 0 removed, 0 changed, 4 unchanged\n");
  EXPECT_EQ(same.status, 0);
}

TEST_F(ArchiveCommandsTest, UnpackThenPackGivesTheArchiveConvertMakes) {
  portal_dat();
  // One unpacked directory serves both compress settings below.
  EXPECT_EQ(run({"unpack", "portal.dat", "files"}).status, 0);
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    std::vector<std::string> pack{"vra-pack", "files", "packed.vra"};
    std::vector<std::string> convert{"convert", "portal.dat", "-o", "converted.vra"};
    if (compress) {
      pack.push_back("-c");
      convert.push_back("-c");
    }
    EXPECT_EQ(run(pack).status, 0);
    auto converted = run(convert);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err, "");
    // vra-pack of the unpacked files and convert of the DAT give the same bytes, with and without
    // -c.
    EXPECT_EQ(read_file(dir_ / "packed.vra"), read_file(dir_ / "converted.vra"));

    auto same = run({"diff", "portal.dat", "converted.vra"});
    EXPECT_EQ(same.out, "0 added, 0 removed, 0 changed, 4 unchanged\n");
    EXPECT_EQ(same.status, 0);
  }
}

TEST_F(ArchiveCommandsTest, UnpackNativeAndFilters) {
  portal_dat();
  auto native = run({"unpack", "portal.dat", "n", "--native"});
  EXPECT_EQ(native.status, 0);
  // Only the JPEG texture and the sound get native suffixes. The model and the table keep their
  // type suffix.
  EXPECT_EQ(names_in("n"),
            (std::vector<std::string>{"01000001.1", "06000001.jpg", "0A000001.wav", "0E000002.E"}));
  // The same bytes extract writes.
  EXPECT_EQ(run({"extract", "portal.dat", "0x0A000001"}).status, 0);
  EXPECT_EQ(read_file(dir_ / "n/0A000001.wav"), read_file(dir_ / "0A000001.wav"));
  // The 24-byte texture prefix is gone and only the picture bytes remain.
  EXPECT_EQ(read_file(dir_ / "n/06000001.jpg"), "JPEG picture");

  // Repeated --type options add up: together these two keep the texture and the table.
  auto typed = run({"unpack", "portal.dat", "t", "--type", "6", "--type", "e"});
  EXPECT_EQ(typed.out, "Unpacked 2 files into \"t\"\n");
  EXPECT_EQ(names_in("t"), (std::vector<std::string>{"06000001.6", "0E000002.E"}));
  // Type codes are written as ids are: decimal, or hexadecimal after 0x, as
  // list --jsonl prints them in decimal.
  auto decimal = run({"unpack", "portal.dat", "d", "--type", "10", "--type", "0x1"});
  EXPECT_EQ(decimal.out, "Unpacked 2 files into \"d\"\n");
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"01000001.1", "0A000001.A"}));
}

TEST_F(ArchiveCommandsTest, ExtractAndUnpackNameNativeFormsByContentAlike) {
  // A texture with format code 21. As the expectation below shows, native unpack does not give it
  // a picture suffix, so it stays .bin.
  std::string dds(16, '\x10');
  append_u32(dds, 21);
  dds += std::string(4, '\x14') + "DDS pixels";
  std::string cut_jpeg(16, '\x10');
  append_u32(cut_jpeg, 500);  // a JPEG's format code, but no room for the picture
  // "short sound" is shorter than the 30-byte prefix of sound(), so it too falls back to .bin.
  DatBuilder::portal()
      .add(0x06000001, jpeg_texture())
      .add(0x06000002, dds)
      .add(0x06000003, cut_jpeg)
      .add(0x0A000001, sound())
      .add(0x0A000002, "short sound")
      .write(path("portal.dat"));
  ASSERT_EQ(run({"unpack", "portal.dat", "n", "--native"}).status, 0);
  const std::vector<std::string> names{"06000001.jpg", "06000002.bin", "06000003.bin",
                                       "0A000001.wav", "0A000002.bin"};
  EXPECT_EQ(names_in("n"), names);
  // substr(0, 8) takes the id's eight hex digits. Each native file must match, byte for byte, the
  // file extract writes under the same name.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run({"extract", "portal.dat", "0x" + name.substr(0, 8)}).status, 0);
    EXPECT_EQ(read_file(dir_ / "n" / name), read_file(dir_ / name));
  }
}

TEST_F(ArchiveCommandsTest, UnpackSplitsNamespacesAndSkipsUnreadableEntries) {
  // As these tests read them, an entry gives namespace, id, type, offset, size, stored size and
  // flags. Offset 24 with size 3 yields "abc", and offset 27 with size 5 yields "defgh".
  testing::VraImage image;
  image.data = "abcdefgh";
  image.spans = {{"eor/cell", 0, 1}, {"eor/portal", 1, 2}};
  // The third entry's offset of 9000 lies past the end of the 296-byte file, so reading it fails.
  image.entries = {{"eor/cell", 0x01010001, 0, 24, 3, 3, 0},
                   {"eor/portal", 0x06000001, 6, 27, 5, 5, 0},
                   {"eor/portal", 0x06000002, 6, 9000, 5, 5, 0}};
  testing::write_file(path("multi.vra"), image.build());
  auto result = run({"unpack", "multi.vra", "m"});
  // One unreadable entry makes the status 1, yet the readable two are still written and counted.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Unpacked 2 files into \"m\"\n");
  // The skip line names the entry and the library error. The closing Error line gives the count of
  // entries that were skipped.
  EXPECT_EQ(result.err,
            "skip: eor/portal:06000002: Corruption detected: Entry range out of bounds for 0x06000002: "
            "offset 9000 + comp_size 5 > file_len 296\n"
            "Error: entries that could not be read: 1\n");
  // A namespace's slash becomes an underscore in its directory name.
  EXPECT_EQ(names_in("m"), (std::vector<std::string>{"eor_cell", "eor_portal"}));
  EXPECT_EQ(read_file(dir_ / "m/eor_cell/01010001.0"), "abc");
  EXPECT_EQ(read_file(dir_ / "m/eor_portal/06000001.6"), "defgh");
  EXPECT_EQ(names_in("m/eor_portal"), std::vector<std::string>{"06000001.6"});

  // With --namespace, only that namespace is unpacked, straight into the target without a
  // subdirectory.
  auto one = run({"unpack", "multi.vra", "o", "--namespace", "eor/cell"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(names_in("o"), std::vector<std::string>{"01010001.0"});
}

TEST_F(ArchiveCommandsTest, VerifyReportsDatDamageAndCounts) {
  portal_dat();
  auto sound_run = run({"verify", "portal.dat", "--threads", "2"});
  EXPECT_EQ(sound_run.out, "Verified 4 entries: no problems found\n");
  EXPECT_EQ(sound_run.status, 0);

  std::string image = read_file(dir_ / "portal.dat");
  // Zeroing the u32 at 0x140 makes the header magic read 0, as the expected line shows.
  put_u32(image, 0x140, 0);
  testing::write_file(path("bad.dat"), image);
  auto bad = run({"verify", "bad.dat"});
  // Findings go to standard output and the count follows them. Standard error stays empty and the
  // status is 1.
  EXPECT_EQ(bad.out,
            "header: magic is 0x00000000, not 0x00005442\n"
            "Verified 4 entries: 1 problems found\n");
  EXPECT_EQ(bad.err, "");
  EXPECT_EQ(bad.status, 1);

  // 256 zero bytes cannot be opened at all: there are no findings, an Error report goes to
  // standard error, and the status is 1, not 2.
  testing::write_file(path("short.dat"), std::string(0x100, '\0'));
  auto short_run = run({"verify", "short.dat"});
  EXPECT_EQ(short_run.out, "");
  EXPECT_EQ(short_run.status, 1);
  EXPECT_TRUE(short_run.err.starts_with("Error: ")) << short_run.err;
}

TEST_F(ArchiveCommandsTest, VerifyReportsExpansionsOnlyForSoundChains) {
  // Two compressed entries: one declares more than it expands to, the other
  // spans several blocks and its chain is then cut.
  std::string noise;
  // Deterministic pseudo-random letters, the same on every run, leave little for compression to
  // shrink.
  for (std::uint32_t x = 1; noise.size() < 3000; x = x * 1103515245 + 12345) {
    noise += static_cast<char>('a' + (x >> 16) % 26);
  }
  const auto built = DatBuilder::portal()
                         .add_compressed(0x0A000001, std::string(2000, 's') + "tail")
                         .add_compressed(0x0A000002, noise)
                         .add(0x0E000001, "plain")
                         .build();
  std::string image = built.image;
  // As the first expected line shows, the word 4 bytes into this compressed entry's first block is
  // its declared size, now 5000 against the 2004 real bytes.
  put_u32(image, built.file_offsets.at(0x0A000001) + 4, 5000);
  // The first word of a block links to the next block. This link now points far past the end of
  // the file.
  put_u32(image, built.file_offsets.at(0x0A000002), 0x7FFFFF00);
  testing::write_file(path("bad.dat"), image);
  // Both thread counts must report the same lines in the same order.
  for (const char* threads : {"1", "3"}) {
    auto result = run({"verify", "bad.dat", "--threads", threads});
    EXPECT_EQ(result.out,
              "0A000001: compressed content expands to 2004 bytes, not its declared 5000\n"
              "0A000002: chain block 0x7FFFFF00 lies outside the file (" +
                  std::to_string(image.size()) +
                  " bytes)\n"
                  "Verified 3 entries: 2 problems found\n");
    EXPECT_EQ(result.status, 1);
  }

  // Compressed entries claiming more than the file holds cannot all be sound:
  // only the sound ones are expanded, once the chains are walked.
  std::string claims = built.image;
  put_u32(claims, built.file_offsets.at(0x0A000001) + 4, 5000);
  // Records are 24 bytes apart, and a record's size field sits 12 bytes in. So this sets the
  // second entry's size to 0x7FFFFFFF, which is 2147483647.
  put_u32(claims, built.root_offset + 4 + 252 + 24 + 12, 0x7FFFFFFF);  // 0A000002's size
  testing::write_file(path("claims.dat"), claims);
  auto result = run({"verify", "claims.dat"});
  // Four blocks of 1024 bytes, less a 4-byte link each, hold 4 × 1020 = 4080 bytes, far short of
  // the claimed size.
  EXPECT_EQ(result.out,
            "0A000001: compressed content expands to 2004 bytes, not its declared 5000\n"
            "0A000002: chain of 4 blocks holds 4080 of its 2147483647 bytes\n"
            "Verified 3 entries: 2 problems found\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ArchiveCommandsTest, VerifyReportsChainsOffTheBlockGrid) {
  // One entry starts inside another's block, one in the header's block: both
  // chains read without a fault, yet neither is a chain of the file's own.
  const auto built = DatBuilder::portal()
                         .add(0x06000001, std::string(3000, 'p'))
                         .add_compressed(0x0A000001, std::string(2000, 's'))
                         .add(0x0E000001, "plain")
                         .build();
  std::string image = built.image;
  // Where this test takes the record array to begin. The offset field sits 8 bytes into each
  // 24-byte record.
  const std::size_t records = built.root_offset + 4 + 252;
  // 06000001 starts at 0x400, so +8 gives 0x408. That block is readable but not on the 1024-byte
  // grid.
  put_u32(image, records + 24 + 8, built.file_offsets.at(0x06000001) + 8);  // 0A000001's
  // Offset 4 lies inside the header, before the first block.
  put_u32(image, records + 48 + 8, 4);                                      // 0E000001's
  testing::write_file(path("grid.dat"), image);
  auto result = run({"verify", "grid.dat"});
  EXPECT_EQ(result.out,
            "0A000001: chain block 0x00000408 is not aligned to the block size 1024\n"
            "0E000001: chain block 0x00000004 lies in the header, before the first block at "
            "0x00000400\n"
            "Verified 3 entries: 2 problems found\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ArchiveCommandsTest, VerifyReportsEachVraDamage) {
  testing::VraImage image;
  image.data = "abcdefgh";
  image.spans = {{"eor/portal", 0, 5}};
  // Entry 1 follows id 2, has the unknown flag 0x10, and its data at 26..28 overlaps entry 0's
  // 24..28. Entries 1 and 2 share id 1, and entry 2's size 3 differs from its stored size 2. Entry
  // 3 is flagged compressed, but its bytes at 30..32 overlap entry 2 and cannot be expanded. The
  // eor/cell entry sits inside eor/portal's span of five, comes after portal entries, and points
  // outside the data region.
  image.entries = {{"eor/portal", 0x02, 0, 24, 4, 4, 0},
                   {"eor/portal", 0x01, 0, 26, 2, 2, 0x10},
                   {"eor/portal", 0x01, 0, 30, 3, 2, 0},
                   {"eor/portal", 0x03, 0, 30, 2, 2, 1},
                   {"eor/cell", 0x04, 0, 9000, 2, 2, 0}};
  testing::write_file(path("bad.vra"), image.build());
  // Even with three threads, the findings come per entry in index order.
  auto result = run({"verify", "bad.vra", "--threads", "3"});
  EXPECT_EQ(result.out,
            "eor/portal:00000001: is out of index order (after eor/portal:00000002)\n"
            "eor/portal:00000001: unknown flag bits 0x10\n"
            "eor/portal:00000001: data overlaps that of eor/portal:00000002\n"
            "eor/portal:00000001: occurs twice in the index\n"
            "eor/portal:00000001: stored size 2 differs from size 3 of an uncompressed entry\n"
            "eor/portal:00000003: data overlaps that of eor/portal:00000001\n"
            "eor/portal:00000003: Failed to recover compressed file 00000003\n"
            "eor/cell:00000004: lies in the span of namespace eor/portal\n"
            "eor/cell:00000004: is out of index order (after eor/portal:00000003)\n"
            "eor/cell:00000004: data at 9000..9002 lies outside the data region 24..32\n"
            "Verified 5 entries: 10 problems found\n");
  EXPECT_EQ(result.status, 1);

  // 64 zero bytes cannot be opened as a VRA: the result is an Error report and status 1, with no
  // findings.
  testing::write_file(path("zero.vra"), std::string(64, '\0'));
  auto zero = run({"verify", "zero.vra"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.out, "");
  EXPECT_TRUE(zero.err.starts_with("Error: ")) << zero.err;
}

TEST_F(ArchiveCommandsTest, DiffListsAddedRemovedAndChangedInKeyOrder) {
  DatBuilder::portal()
      .add(0x01000001, "same")
      .add(0x02000001, "old")
      .add(0x03000001, "gone")
      .write(path("a.dat"));
  // 01000001 has type 1 here, which matches the DAT's type for it, so that entry counts as
  // unchanged.
  dat::VraWriter writer;
  ASSERT_TRUE(writer.add("eor/portal", 0x01000001, 1, testing::byte_vector("same")));
  ASSERT_TRUE(writer.add("eor/portal", 0x02000001, 2, testing::byte_vector("newer")));
  ASSERT_TRUE(writer.add("eor/portal", 0x04000001, 4, testing::byte_vector("new")));
  ASSERT_TRUE(writer.add("eor/cell", 0x05000001, 5, testing::byte_vector("cell")));
  ASSERT_TRUE(std::move(writer).write(dir_ / "b.vra"));

  auto result = run({"diff", "a.dat", "b.vra"});
  // Lines follow key order, namespace first, so eor/cell comes before eor/portal. A changed entry
  // shows both sizes.
  EXPECT_EQ(result.out,
            "+ eor/cell:05000001\n"
            "~ eor/portal:02000001 (3 -> 5 bytes)\n"
            "- eor/portal:03000001\n"
            "+ eor/portal:04000001\n"
            "2 added, 1 removed, 1 changed, 1 unchanged\n");
  EXPECT_EQ(result.err, "");
  // Any difference gives status 1, and identical archives give 0.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(run({"diff", "b.vra", "b.vra"}).status, 0);
}

TEST_F(ArchiveCommandsTest, DiffOfTwoVraArchivesComparesContentWhateverTheStorage) {
  const auto pack = [&](const std::string& dir, std::vector<std::pair<std::string, std::string>> files,
                        const std::string& out, bool compress) {
    fs::create_directories(dir_ / dir);
    for (const auto& [name, content] : files) testing::write_file(path(dir + "/" + name), content);
    std::vector<std::string> args{"vra-pack", dir, out};
    if (compress) args.insert(args.begin() + 1, "-c");
    ASSERT_EQ(run(args).status, 0) << out;
  };
  std::string texture;
  for (int i = 0; i < 400; ++i) texture += "texel " + std::to_string(i % 7) + ";";
  pack("one", {{"06000001.6", texture}, {"01000001.1", "abcd"}, {"01000002.1", "gone"}},
       "a.vra", true);
  // "one" still holds the three files written by the call before, so this packs the same files
  // uncompressed.
  pack("one", {}, "a_plain.vra", false);
  pack("two", {{"06000001.6", texture}, {"01000001.1", "abce"}, {"01000003.1", "new"}}, "b.vra",
       true);

  // Stored compressed on one side and as is on the other: the same content.
  auto same = run({"diff", "a.vra", "a_plain.vra"});
  // The same three entries compare as unchanged whether they are stored compressed or not.
  EXPECT_EQ(same.out, "0 added, 0 removed, 0 changed, 3 unchanged\n");
  EXPECT_EQ(same.status, 0);

  auto changed = run({"diff", "a_plain.vra", "b.vra"});
  // "abcd" and "abce" are both 4 bytes, so diff must compare the bytes themselves, not just the
  // sizes.
  EXPECT_EQ(changed.out,
            "~ eor/portal:01000001 (4 -> 4 bytes)\n"
            "- eor/portal:01000002\n"
            "+ eor/portal:01000003\n"
            "1 added, 1 removed, 1 changed, 1 unchanged\n");
  EXPECT_EQ(changed.err, "");
  EXPECT_EQ(changed.status, 1);
  // The compressed a.vra gives exactly the same lines as its uncompressed twin.
  EXPECT_EQ(run({"diff", "a.vra", "b.vra"}).out, changed.out);
}

// An entry whose type code or pruned bit differs is changed, whether its
// content differs or not (stored alike, its content is never expanded); a
// DAT entry's type is its dataset's rule and it is never pruned.
TEST_F(ArchiveCommandsTest, DiffSeesTypeCodesAndPrunedBits) {
  struct Entry {
    std::uint32_t type;
    bool pruned;
    std::string content;
  };
  // When both type and pruned differ, one entry prints two lines. When size and type differ, the
  // size line comes first, and the type is shown in hex (1A).
  const struct {
    const char* name;
    bool a_is_dat;  // A as a portal DAT (type 6 for the entry, never pruned)
    Entry a, b;
    const char* lines;
  } cases[] = {
      {"type", false, {6, false, "abc"}, {7, false, "abc"},
       "~ eor/portal:06000001 (type 6 -> 7)\n"},
      {"pruned", false, {6, false, "abc"}, {6, true, "abc"},
       "~ eor/portal:06000001 (pruned false -> true)\n"},
      {"both", false, {6, true, "abc"}, {0x1A, false, "abc"},
       "~ eor/portal:06000001 (type 6 -> 1A)\n~ eor/portal:06000001 (pruned true -> false)\n"},
      {"content and type", false, {6, false, "abc"}, {0x1A, false, "abcd"},
       "~ eor/portal:06000001 (3 -> 4 bytes)\n~ eor/portal:06000001 (type 6 -> 1A)\n"},
      {"DAT against pruned", true, {6, false, "abc"}, {6, true, "abc"},
       "~ eor/portal:06000001 (pruned false -> true)\n"},
  };
  const auto write_vra = [&](const std::string& name, const Entry& entry) {
    // Each archive holds the unchanged 01000001 entry plus 06000001 as the case describes, pruned
    // entries going through add_pruned.
    auto stream = dat::VraStreamWriter::create(*dat::File::create(dir_ / name), false);
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(stream->add("eor/portal", 0x01000001, 1, testing::byte_vector("same")));
    const auto content = testing::byte_vector(entry.content);
    ASSERT_TRUE(entry.pruned ? stream->add_pruned("eor/portal", 0x06000001, entry.type, content)
                             : stream->add("eor/portal", 0x06000001, entry.type, content));
    ASSERT_TRUE(std::move(*stream).finish());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = "a.vra";
    if (c.a_is_dat) {
      a = "a.dat";
      // The DAT side gives 06000001 type 6 and no pruned bit, which is what the VRA side is
      // compared against.
      DatBuilder::portal().add(0x01000001, "same").add(0x06000001, c.a.content).write(path(a));
    } else {
      write_vra(a, c.a);
    }
    write_vra("b.vra", c.b);
    auto result = run({"diff", a, "b.vra"});
    // Every case finds the same totals: 06000001 changed and 01000001 unchanged.
    EXPECT_EQ(result.out, std::string(c.lines) + "0 added, 0 removed, 1 changed, 1 unchanged\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
}

// "-o -" is standard output: the bytes the file would hold and nothing else
// there; a command whose output must be a file says so.
TEST_F(ArchiveCommandsTest, DashAsOutputIsStandardOutput) {
  portal_dat();
  // These file outputs are made first, so the standard-output bytes can be compared against them.
  ASSERT_EQ(run({"export", "portal.dat", "0x0E000002", "-o", "table.bin"}).status, 0);
  ASSERT_EQ(run({"extract", "portal.dat", "0x06000001", "-o", "texture.jpg"}).status, 0);
  ASSERT_EQ(run({"extract", "portal.dat", "0x01000001", "-o", "model.bin"}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string file;  // the same command's output file
    std::string err;
  } cases[] = {
      {{"export", "portal.dat", "0x0E000002", "-o", "-"}, "table.bin", ""},
      {{"extract", "portal.dat", "0x06000001", "-o", "-"}, "texture.jpg", ""},
      {{"extract", "portal.dat", "0x01000001", "-o", "-"}, "model.bin",
       "Model 01000001 (GraphicsObject) exported as .bin (custom format)\n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 0) << c.file;
    EXPECT_EQ(result.out, testing::read_file(dir_ / c.file)) << c.file;
    EXPECT_EQ(result.err, c.err) << c.file;
  }
  // convert refuses "-" with an Error and status 1, not usage status 2, and creates no file named
  // "-".
  const auto convert = run({"convert", "portal.dat", "-o", "-"});
  EXPECT_EQ(convert.status, 1);
  EXPECT_EQ(convert.err,
            "Error: convert cannot write to standard output: a VRA archive is written by position "
            "(its header last) and needs a file\n");
  EXPECT_FALSE(fs::exists(dir_ / "-"));
}

// --keep leaves what is already in the directory alone and counts it; without
// it, unpacking again puts the archive's bytes back.
TEST_F(ArchiveCommandsTest, UnpackKeepLeavesExistingFilesAlone) {
  portal_dat();
  ASSERT_EQ(run({"unpack", "portal.dat", "d"}).status, 0);
  // One file is edited by hand and another removed, to show what -k keeps and what it restores.
  testing::write_file(dir_ / "d/01000001.1", "edited by hand");
  fs::remove(dir_ / "d/0E000002.E");

  // -k writes only the missing table and counts three kept files, the hand-edited one among them.
  const auto kept = run({"unpack", "-k", "portal.dat", "d"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.out, "Unpacked 1 files into \"d\", 3 kept\n");
  EXPECT_EQ(testing::read_file(dir_ / "d/01000001.1"), "edited by hand");
  EXPECT_EQ(testing::read_file(dir_ / "d/0E000002.E"), std::string(3000, 'T') + "table");

  // Without -k, all four files are written again, and the hand edit is lost.
  const auto replaced = run({"unpack", "portal.dat", "d"});
  EXPECT_EQ(replaced.out, "Unpacked 4 files into \"d\"\n");
  EXPECT_EQ(testing::read_file(dir_ / "d/01000001.1"), "model");
}

// The new commands' I/O failures name the path they are about, with the
// system's error once, as the cause.
TEST_F(ArchiveCommandsTest, OutputFailuresNameThePath) {
  portal_dat();
  const std::string image = read_file(dir_ / "portal.dat");
  // Only the first half of the DAT remains, so reading it runs short.
  testing::write_file(dir_ / "truncated.dat", image.substr(0, image.size() / 2));
  // A directory where the third file goes stops the run there.
  fs::create_directories(dir_ / "stopped/0A000001.A");
  const struct {
    std::vector<std::string> args;
    std::string err;
    // Standard output stays empty unless a case expects a count of what was written before
    // stopping.
    std::string out = "";
  } cases[] = {
      {{"unpack", "truncated.dat", "t"},
       "Error: could not read \"truncated.dat\"\n\nCaused by:\n    failed to fill whole buffer\n"},
      {{"unpack", "portal.dat", "stopped", "--threads", "2"},
       "Error: could not write \"stopped/0A000001.A\"\n\nCaused by:\n    Is a directory (os error 21)\n",
       "Unpacked 2 files into \"stopped\" before stopping\n"},
      {{"convert", "portal.dat", "-o", "no/x.vra"},
       "Error: could not write \"no/x.vra\"\n\nCaused by:\n    No such file or directory (os "
       "error 2)\n"},
      {{"unpack", "portal.dat", "portal.dat"},
       "Error: could not unpack into \"portal.dat\"\n\nCaused by:\n    Not a directory (os error "
       "20)\n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
    EXPECT_EQ(result.out, c.out) << c.args[0];
  }
}

}  // namespace
}  // namespace vandrel::tools
