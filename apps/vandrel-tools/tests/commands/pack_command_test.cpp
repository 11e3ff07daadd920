// Golden tests of vra-pack: its report lines and errors, and the archive it
// writes, read back entry by entry.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/dat/vra/vra_reader.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

// One entry as read back from an archive. The defaulted == compares every field, so a test can
// compare whole vectors of entries.
struct Stored {
  std::string label;
  std::uint32_t file_id;
  std::uint32_t type_id;
  std::uint8_t flags;
  std::uint32_t comp_size;
  std::string content;
  friend bool operator==(const Stored&, const Stored&) = default;
};

std::ostream& operator<<(std::ostream& os, const Stored& s) {
  // Used by gtest on failure. The id, type and flags are printed in hex, and the content only by
  // its size.
  return os << s.label << ":" << std::hex << s.file_id << " type " << s.type_id << " flags "
            << int(s.flags) << std::dec << " comp_size " << s.comp_size << " content "
            << s.content.size() << " bytes";
}

// Every entry of an archive in index order.
std::vector<Stored> read_back(const fs::path& path) {
  auto reader = dat::VraReader::open(path);
  // A reader that fails to open reports its message and yields an empty vector, so the caller's
  // comparison fails too.
  EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().message());
  if (!reader) return {};
  std::vector<Stored> entries;
  // Reads indices 0 to entry_count − 1, which gives index order rather than directory order.
  for (std::uint32_t i = 0; i < reader->header().entry_count; ++i) {
    auto entry = reader->read_entry_at(i);
    auto data = reader->read_entry_data(*entry);
    EXPECT_TRUE(entry && data);
    entries.push_back({std::string(entry->namespace_id()->as_str()), entry->file_id,
                       entry->type_id, entry->flags, entry->comp_size,
                       std::string(reinterpret_cast<const char*>(data->data()), data->size())});
  }
  return entries;
}

// Names in a directory, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // directory_iterator's order is unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class PackTest : public ::testing::Test {
 protected:
  // Runs before each test body, so in/ always exists, even for tests that add no files.
  PackTest() { fs::create_directory(dir_ / "in"); }

  void input(const std::string& name, std::string_view content) {
    testing::write_file(dir_ / "in" / name, content);
  }
  // Runs dravik in the test directory, optionally through a shell prelude
  // ("ulimit -f 4", "umask 027") that sets up the process first.
  testing::RunResult run(std::vector<std::string> args, const std::string& prelude = "") {
    args.insert(args.begin(), DRAVIK_BINARY);
    if (!prelude.empty()) {
      // The shell runs the prelude and then execs the binary, passed as $0 with the arguments as
      // $@. The limits and umask set by the prelude therefore carry over to the program.
      args.insert(args.begin(), {"/bin/sh", "-c", prelude + "; exec \"$0\" \"$@\""});
    }
    return run_process(args, {}, dir_.path());
  }
  testing::TempDir dir_;
};

// Any stem that contains "cell", in any case, gives eor/cell; other stems give eor/portal. Only
// the stem counts, so portal.cell is portal.
TEST_F(PackTest, NamespaceComesFromTheOutputStem) {
  const struct {
    std::string output;
    std::string quoted;
    const char* label;
  } cases[] = {
      {"client_portal.vra", "\"archive/client_portal.vra\"", "eor/portal"},
      {"client_cell.vra", "\"archive/client_cell.vra\"", "eor/cell"},
      {"CELLS.vra", "\"archive/CELLS.vra\"", "eor/cell"},
      {"excellent.vra", "\"archive/excellent.vra\"", "eor/cell"},
      {"cell", "\"archive/cell\"", "eor/cell"},
      {"portal.cell", "\"archive/portal.cell\"", "eor/portal"},
      // A stem that is not UTF-8 never names the cell dataset.
      {"\xff" "cell.vra", "\"archive/\\xFFcell.vra\"", "eor/portal"},
  };
  input("0600127D.6", "abc");
  fs::create_directory(dir_ / "archive");
  for (const auto& c : cases) {
    auto r = run({"vra-pack", "in", "archive/" + c.output});
    EXPECT_EQ(r.status, 0) << c.output;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Packing files from \"in\" into " + c.quoted +
                         "\nSuccessfully packed 1 files into " + c.quoted + "\n");
    // Each output holds the single entry: id 0x0600127D, type 6, no flags, 3 bytes stored, content
    // "abc".
    EXPECT_EQ(read_back(dir_ / "archive" / c.output),
              (std::vector<Stored>{{c.label, 0x0600127D, 6, 0, 3, "abc"}}))
        << c.output;
  }
}

// --namespace names the entries' namespace, whatever the output is called;
// a label that cannot be stored packs nothing.
TEST_F(PackTest, NamespaceOptionOverridesTheOutputStem) {
  input("0600127D.6", "abc");
  // The excellent stem would give eor/cell, but the option wins.
  auto named = run({"vra-pack", "--namespace", "mod/textures", "in", "excellent.vra"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(read_back(dir_ / "excellent.vra"),
            (std::vector<Stored>{{"mod/textures", 0x0600127D, 6, 0, 3, "abc"}}));
  auto empty = run({"vra-pack", "--namespace", "", "in", "empty.vra"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: Invalid namespace: namespace label cannot be empty\n");
  // The failed run must not leave a file at the output path.
  EXPECT_FALSE(fs::exists(dir_ / "empty.vra"));
}

TEST_F(PackTest, PacksFilesNamedInHexAndSkipsOtherNames) {
  // Lowercase hex without the leading zero still gives the id 0x0600127D.
  input("600127d.6", "abc");
  input("0A.1B", "");
  input("readme", "r");
  input("0600127D.6.bak", "b");
  input("\xff\xfe.6", "n");
  fs::create_directory(dir_ / "in" / "sub");
  testing::write_file(dir_ / "in" / "sub" / "01.1", "nested");
  // The link to a file is followed, so 0B.2 is packed with 0A.1B's empty content. The link to a
  // directory and sub/ are not packed, and neither gets a skip line.
  fs::create_symlink("0A.1B", dir_ / "in" / "0B.2");
  fs::create_directory_symlink("sub", dir_ / "in" / "0C.3");

  auto r = run({"vra-pack", "in", "out.vra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Skipping lines come in directory order.
  std::vector<std::string> lines;
  // Splits on '\n'. Each loop step starts just past the last newline found.
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines.front(), "Packing files from \"in\" into \"out.vra\"");
  EXPECT_EQ(lines.back(), "Successfully packed 3 files into \"out.vra\"");
  std::vector<std::string> skipped(lines.begin() + 1, lines.end() - 1);
  // The order of the skip lines depends on the directory, hence the sort.
  std::sort(skipped.begin(), skipped.end());
  // Three skip lines, one with an empty name; directories get none.
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "Skipping  (expected format: [ID].[TYPE] in hex)",
                         "Skipping 0600127D.6.bak (expected format: [ID].[TYPE] in hex)",
                         "Skipping readme (expected format: [ID].[TYPE] in hex)",
                     }));
  // Entries come out in ascending id order: 0x0A, 0x0B, then 0x0600127D.
  EXPECT_EQ(read_back(dir_ / "out.vra"), (std::vector<Stored>{
                                             {"eor/portal", 0x0A, 0x1B, 0, 0, ""},
                                             {"eor/portal", 0x0B, 0x02, 0, 0, ""},
                                             {"eor/portal", 0x0600127D, 6, 0, 3, "abc"},
                                         }));
}

TEST_F(PackTest, AnEmptyDirectoryGivesAnArchiveWithoutEntries) {
  auto r = run({"vra-pack", "in", "empty.vra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Packing files from \"in\" into \"empty.vra\"\n"
            "Successfully packed 0 files into \"empty.vra\"\n");
  EXPECT_EQ(fs::file_size(dir_ / "empty.vra"), 28u);
  auto reader = dat::VraReader::open(dir_ / "empty.vra");
  ASSERT_TRUE(reader.has_value());
  // An archive with no entries has no namespace spans.
  EXPECT_TRUE(reader->namespace_spans().empty());
}

TEST_F(PackTest, CompressionOnlyWithTheSwitchAndOnlyWhereShorter) {
  // 4000 repeated bytes compress well, while the one-byte file cannot get shorter and so stays
  // stored plain.
  const std::string run_of_a(4000, 'a');
  input("01.1", run_of_a);
  input("02.1", "z");
  const struct {
    std::vector<std::string> args;
    const char* output;
    bool compressed;
  } cases[] = {
      {{"vra-pack", "in", "plain.vra"}, "plain.vra", false},
      {{"vra-pack", "-c", "in", "short.vra"}, "short.vra", true},
      {{"vra-pack", "in", "long.vra", "--compress"}, "long.vra", true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.args).status, 0);
    auto entries = read_back(dir_ / c.output);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].content, run_of_a);
    EXPECT_EQ(entries[0].flags, c.compressed ? 0x01 : 0x00);
    // Uncompressed, comp_size is 4000. Only compression brings it under 100.
    EXPECT_EQ(entries[0].comp_size < 100, c.compressed);
    // The one-byte entry is unflagged with comp_size 1 in every case, with or without -c.
    EXPECT_EQ(entries[1], (Stored{"eor/portal", 2, 1, 0, 1, "z"}));
  }
}

TEST_F(PackTest, BadNamesAndDuplicateIdsEndThePackWithoutAnArchive) {
  const struct {
    std::vector<std::string> files;
    std::string err;
  } cases[] = {
      {{".6"},
       "Error: Invalid hex ID in filename: .6\n\nCaused by:\n"
       "    cannot parse integer from empty string\n"},
      {{"0x10.6"},
       "Error: Invalid hex ID in filename: 0x10.6\n\nCaused by:\n"
       "    invalid digit found in string\n"},
      {{"100000000.6"},
       "Error: Invalid hex ID in filename: 100000000.6\n\nCaused by:\n"
       "    number too large to fit in target type\n"},
      {{"0600127D.jpg"},
       "Error: Invalid hex Type ID in filename: 0600127D.jpg\n\nCaused by:\n"
       "    invalid digit found in string\n"},
      {{"0600127D.6", "0600127D.2"},
       "Error: Duplicate namespaced file eor/portal:0600127D detected\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory, so names_in sees only in/ when nothing was written.
    testing::TempDir dir;
    fs::create_directory(dir / "in");
    for (const auto& name : c.files) testing::write_file(dir / "in" / name, "x");
    auto r = run_process({DRAVIK_BINARY, "vra-pack", "in", "out.vra"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Packing files from \"in\" into \"out.vra\"\n");
    EXPECT_EQ(r.err, c.err);
    // Neither out.vra nor a temporary file is left behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"in"});
  }
}

TEST_F(PackTest, AnInputThatIsNotADirectoryCannotBeRead) {
  testing::write_file(dir_ / "plain", "");
  const struct {
    const char* input;
    const char* cause;
  } cases[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"plain", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = run({"vra-pack", c.input, "out.vra"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Packing files from \"") + c.input + "\" into \"out.vra\"\n");
    EXPECT_EQ(r.err, std::string("Error: Failed to read input directory\n\nCaused by:\n    ") +
                         c.cause + "\n");
  }
  // Neither input case creates the output file.
  EXPECT_FALSE(fs::exists(dir_ / "out.vra"));
}

TEST_F(PackTest, AFileThatCannotBeReadEndsThePack) {
  // The memory file of a process is a regular file whose first page cannot
  // be read, even by root.
  fs::create_symlink("/proc/self/mem", dir_ / "in" / "0600127D.6");
  auto r = run({"vra-pack", "in", "out.vra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Packing files from \"in\" into \"out.vra\"\n");
  EXPECT_EQ(r.err, "Error: Input/output error (os error 5)\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.vra"));
}

// A pack that fails while writing leaves whatever was at the output path as
// it was, and no temporary file beside it.
TEST_F(PackTest, AFailedWriteKeepsTheExistingArchive) {
  fs::create_directory(dir_ / "out");
  input("0600127D.6", "old");
  ASSERT_EQ(run({"vra-pack", "in", "out/kept.vra"}).status, 0);
  const std::string old_archive = testing::read_file(dir_ / "out" / "kept.vra");
  fs::create_directory(dir_ / "out" / "dir.vra");
  // Larger than the file size limit below, whether the shell counts 512- or 1024-byte blocks.
  input("0600127E.6", std::string(20000, 'x'));

  const struct {
    const char* output;
    const char* prelude;
    const char* cause;
  } cases[] = {
      // The size limit makes a write fail after the writer has started.
      {"out/kept.vra", "trap '' XFSZ; ulimit -f 4", "File too large (os error 27)"},
      // The finished archive cannot replace a directory.
      {"out/dir.vra", "", "Is a directory (os error 21)"},
      // The temporary file cannot be created.
      {"nowhere/new.vra", "", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = run({"vra-pack", "in", c.output}, c.prelude);
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.out, std::string("Packing files from \"in\" into \"") + c.output + "\"\n");
    // The report gives the cause twice, as the IO error and as the error below it.
    EXPECT_EQ(r.err,
              std::string("Error: Failed to write VRA file\n\nCaused by:\n    0: IO error: ") +
                  c.cause + "\n    1: " + c.cause + "\n");
  }
  // The old archive must survive each of the three failed runs byte for byte.
  EXPECT_TRUE(testing::read_file(dir_ / "out" / "kept.vra") == old_archive)
      << "the existing archive changed";
  // No temporary file remains beside the outputs.
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"dir.vra", "kept.vra"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "out" / "dir.vra"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(PackTest, ASuccessfulPackReplacesTheArchiveWithANewFile) {
  input("0600127D.6", "old");
  ASSERT_EQ(run({"vra-pack", "in", "portal.vra"}).status, 0);
  // Mode 0604 cannot come from a 0666 or 0644 default under umask 027, which would clear the other
  // read bit. Keeping it shows the mode was taken from the old file.
  ASSERT_EQ(::chmod((dir_ / "portal.vra").c_str(), 0604), 0);
  input("0600127D.6", "new");
  // The replaced archive keeps its permission bits, whatever the umask.
  auto r = run({"vra-pack", "in", "portal.vra"}, "umask 027");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_back(dir_ / "portal.vra"),
            (std::vector<Stored>{{"eor/portal", 0x0600127D, 6, 0, 3, "new"}}));
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "portal.vra").c_str(), &st), 0);
  // Masking with 07777 keeps the permission and special bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // No temporary file remains next to the replaced archive.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in", "portal.vra"}));
}

// The streaming pack writes, for every thread count, exactly the archive the
// in-memory writer makes of the same files.
TEST_F(PackTest, StreamingPackEqualsTheInMemoryWriter) {
  std::uint64_t state = 7;
  // A 64-bit linear congruential generator with a fixed seed, so every run builds the same files.
  const auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  dat::VraWriter plain;
  plain.compress = false;
  dat::VraWriter squeezed;
  for (std::uint32_t i = 0; i < 60; ++i) {
    // next() >> 40 gives 24 bits and i << 24 fills the top byte, so the 60 ids never collide.
    const std::uint32_t id = static_cast<std::uint32_t>(next() >> 40) | (i << 24);
    // Every seventh file is empty. Files with i a multiple of 5 reach up to 300000 bytes, the rest
    // stay under 3000.
    const std::size_t size = i % 7 == 0 ? 0 : next() % (i % 5 == 0 ? 300000 : 3000);
    std::string content(size, ' ');
    // Odd files get random bytes that barely compress, and even files draw from "ab\n", which
    // compresses well.
    for (auto& c : content) c = static_cast<char>(i % 2 ? next() >> 56 : "ab\n"[next() % 3]);
    // The id is in uppercase hex without padding and the type i in lowercase hex, for example type
    // 10 as ".a".
    input(fmt::format("{:X}.{:x}", id, i), content);
    for (auto* writer : {&plain, &squeezed}) {
      // Both writers get the same entries in the same order. plain has compression switched off,
      // while squeezed keeps the default that the -c runs must match.
      ASSERT_TRUE(writer->add("eor/cell", id, i, testing::byte_vector(content)));
    }
  }
  // The skipped name must not change the archive.
  input("notes.txt.bak", "skipped");
  ASSERT_TRUE(std::move(plain).write(dir_ / "plain.vra"));
  ASSERT_TRUE(std::move(squeezed).write(dir_ / "squeezed.vra"));
  const std::string expected_plain = testing::read_file(dir_ / "plain.vra");
  const std::string expected_squeezed = testing::read_file(dir_ / "squeezed.vra");
  for (const char* threads : {"1", "2", "5"}) {
    for (const bool compress : {false, true}) {
      std::vector<std::string> args = {"vra-pack", "in", "cells.vra", "--threads", threads};
      if (compress) args.push_back("-c");
      // Each run overwrites cells.vra, which is then compared byte for byte with the matching
      // reference.
      auto r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(testing::read_file(dir_ / "cells.vra") ==
                  (compress ? expected_squeezed : expected_plain))
          << "threads " << threads << " compress " << compress;
    }
  }
}

// Input files are checked by their size before anything is read, and one
// whose size changes while it is read ends the pack; no archive either way.
TEST_F(PackTest, OversizedAndChangingFilesEndThePackWithoutAnArchive) {
  // 01.1 is valid and stays; the second file, 02.1, is the one each case breaks.
  input("01.1", "kept");
  const struct {
    const char* setup;
    std::string err;
  } cases[] = {
      {"truncate -s 4G in/02.1",
       "Error: File \"in/02.1\" is 4294967296 bytes; a VRA entry holds at most 4294967295 "
       "bytes\n"},
      // Listed with size 0, it has content when read.
      {"ln -s /proc/self/status in/02.1",
       "Error: File \"in/02.1\" changed size while it was read\n"},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file first, so ln -s can create its link.
    fs::remove(dir_ / "in" / "02.1");
    auto r = run({"vra-pack", "in", "out.vra"}, c.setup);
    EXPECT_EQ(r.status, 1) << c.setup;
    EXPECT_EQ(r.out, "Packing files from \"in\" into \"out.vra\"\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"in"});
  }
}

// Memory that cannot be had ends the run with a report, on any thread, and
// leaves no archive and no temporary file behind.
TEST_F(PackTest, AFileLargerThanTheMemoryAllowedEndsThePackWithoutAnArchive) {
#ifdef __SANITIZE_ADDRESS__
  // The shadow memory of AddressSanitizer needs more address space than the limit below allows.
  GTEST_SKIP() << "an address-space limit does not suit AddressSanitizer's shadow memory";
#endif
  input("01.1", "kept");
  for (const char* threads : {"1", "2"}) {
    auto r = run({"vra-pack", "in", "out.vra", "--threads", threads},
                 "truncate -s 1G in/02.1; ulimit -v 262144");
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.out, "Packing files from \"in\" into \"out.vra\"\n");
    EXPECT_EQ(r.err, "Error: out of memory\n");
    // Whichever thread runs out of memory, the run leaves only in/ behind.
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"in"});
  }
}

}  // namespace
}  // namespace vandrel::tools
