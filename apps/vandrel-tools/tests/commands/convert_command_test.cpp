// Golden tests of convert: the archive it writes (equal to vra-pack's of the
// exported entries, and read back entry by entry), its last line and errors.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/dat/vra/vra_reader.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::tools {
namespace {

namespace fs = std::filesystem;
using testing::DatBuilder;
using testing::run_process;

// One entry for a test DAT: its id, its bytes, and whether `build` hands it to `add_compressed`
// rather than `add`.
struct Entry {
  std::uint32_t id;
  std::string content;
  bool compressed;  // stored LZSS-compressed in the DAT
};

// Fills `size` bytes from a 64-bit linear congruential sequence and keeps the top byte of each new
// state. The same seed always gives the same bytes, so every run builds the same archive.
std::string pseudo_random(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    // Unsigned arithmetic wraps modulo 2^64, which is the modulus this sequence relies on; the
    // wrap is defined behaviour for `std::uint64_t`.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Shifting by 56 keeps bits 56 to 63 of the state, one byte per character.
    c = static_cast<char>(seed >> 56);
  }
  return out;
}

// A function-local static, built on first use and shared by every test. The six entries mix
// compressed and raw, empty and 9000-byte contents, and an id of type 0x7F. Expected counts of 6
// and the portal half of the round-trip's 10 come from this list's size.
const std::vector<Entry>& portal_entries() {
  static const std::vector<Entry> entries = {
      {0x01000005, "model model model model model", true},
      {0x06000002, std::string(9000, 't'), false},
      {0x06000003, pseudo_random(3000, 1), false},
      {0x0A000001, "", false},
      {0x0E000002, "table", true},
      {0x7F000001, "unknown type", false},
  };
  // Returns a reference to the static, so callers never copy the entries.
  return entries;
}

// Takes the builder by value, adds each entry in list order and returns the builder, so a call can
// chain straight into `.write(...)`.
DatBuilder build(DatBuilder builder, const std::vector<Entry>& entries) {
  for (const auto& e : entries) {
    if (e.compressed) {
      builder.add_compressed(e.id, e.content);
    } else {
      builder.add(e.id, e.content);
    }
  }
  return builder;
}

// Each entry's id and type code, in index order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> type_codes(const fs::path& archive) {
  // Collects (id, type code) pairs in the order `list_entries` yields them. The type code is what
  // names each exported file below.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> codes;
  auto opened = dat::Archive::open(archive);
  EXPECT_TRUE(opened);
  auto list = dat::list_entries(*opened);
  EXPECT_TRUE(list);
  for (const auto& e : list->entries) codes.emplace_back(e.id, e.type_code);
  return codes;
}

// Fixture whose `run` executes the tool inside a fresh temporary directory for each test.
class ConvertTest : public ::testing::Test {
 protected:
  // Puts the tool's path first as argv[0] and runs it with the temp directory as working
  // directory, so relative names such as "portal.dat" resolve there.
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return run_process(args, {}, dir_.path());
  }
  testing::TempDir dir_;
};

// One DAT converts to exactly what vra-pack makes of a directory holding
// every entry as {ID:08X}.{TYPE:X}, packed under the same label.
TEST_F(ConvertTest, OneDatEqualsVraPackOfItsExportedEntries) {
  // Three cell entries, with the middle one stored compressed, so both read paths feed the
  // comparison.
  const std::vector<Entry> cells = {{0x0102FFFF, "land", false},
                                    {0x0102FFFE, std::string(700, 'i'), true},
                                    {0x01020100, "env cell", false}};
  build(DatBuilder::portal(), portal_entries()).write(dir_ / "portal.dat");
  build(DatBuilder::cell(), cells).write(dir_ / "cell.dat");
  // Each DAT is paired with its output name, which is used both as convert's `-o` and as
  // vra-pack's output, so both tools derive the same label from it.
  const struct {
    const char* dat;
    const char* output;  // a name vra-pack reads as the dataset's label
  } cases[] = {{"portal.dat", "client_portal.vra"}, {"cell.dat", "client_cell.vra"}};
  for (const auto& c : cases) {
    // The loose directory is named "<dat>.d", for example "portal.dat.d", next to the DAT.
    const fs::path loose = dir_ / (std::string(c.dat) + ".d");
    fs::create_directories(loose);
    // Every entry with the type code of the file-type rule, as export writes it.
    for (const auto& [id, type] : type_codes(dir_ / c.dat)) {
      // Exports each entry to "entry" and renames it to "{ID:08X}.{TYPE:X}". An id 0x0E000002 with
      // type code 0xE, for example, becomes "0E000002.E".
      auto exported = run({"export", c.dat, fmt::format("0x{:08X}", id), "-o", "entry"});
      ASSERT_EQ(exported.status, 0) << exported.err;
      fs::rename(dir_ / "entry", loose / fmt::format("{:08X}.{:X}", id, type));
    }
    // Both runs reuse "pack" and "conv". `create_directories` does nothing when they already
    // exist, and the second run overwrites the first run's outputs.
    for (const bool compress : {false, true}) {
      fs::create_directories(dir_ / "pack");
      fs::create_directories(dir_ / "conv");
      // `loose.filename()` is relative, which works because `run` starts in the temp directory.
      std::vector<std::string> pack = {"vra-pack", loose.filename(),
                                       std::string("pack/") + c.output};
      std::vector<std::string> conv = {"convert", c.dat, "-o", std::string("conv/") + c.output};
      if (compress) {
        pack.push_back("-c");
        conv.push_back("-c");
      }
      // vra-pack's archive is the reference, so it must succeed before convert's output means
      // anything.
      ASSERT_EQ(run(pack).status, 0);
      auto r = run(conv);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The expected count is the size of the entry list behind each DAT: 3 cell entries, or 6
      // from `portal_entries`.
      EXPECT_EQ(r.out, fmt::format("Converted {} entries from 1 archives into \"conv/{}\"\n",
                                   std::string(c.dat) == "cell.dat" ? 3 : 6, c.output));
      // Byte-for-byte equality, compared as whole strings.
      EXPECT_TRUE(testing::read_file(dir_ / "conv" / c.output) ==
                  testing::read_file(dir_ / "pack" / c.output))
          << c.dat << " compress " << compress;
    }
  }
}

// Several inputs of both kinds into one archive: every entry read back equal
// to export of its input, VRA entries keeping their namespace, type and
// pruned bit; the same archive for any thread count.
TEST_F(ConvertTest, RoundTripsEveryEntryOfEveryInput) {
  build(DatBuilder::portal(), portal_entries()).write(dir_ / "portal.dat");
  DatBuilder::cell().add(0x0102FFFF, "land").write(dir_ / "cell.dat");
  {
    // The VRA input is written directly with the stream writer. Two entries go under "mods/a", one
    // of them pruned, and one goes under "eor/portal", the label the portal DAT also gets.
    auto stream = dat::VraStreamWriter::create(*dat::File::create(dir_ / "extra.vra"), true);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->add("mods/a", 0x06000002, 0x99, testing::byte_vector(std::string(5000, 'm'))));
    ASSERT_TRUE(stream->add_pruned("mods/a", 0x01, 0x7, testing::byte_vector("pruned")));
    // This id differs from every portal DAT id, so both inputs can share "eor/portal" without a
    // duplicate.
    ASSERT_TRUE(stream->add("eor/portal", 0x06000009, 0x6, testing::byte_vector("nine")));
    ASSERT_TRUE(std::move(*stream).finish());
  }
  std::string first;
  // The first run's bytes are kept. The run with 3 threads must produce the identical file, so
  // entry order cannot depend on scheduling.
  for (const char* threads : {"1", "3"}) {
    auto r = run({"convert", "portal.dat", "cell.dat", "extra.vra", "-o", "all.vra", "-c",
                  "--threads", threads});
    ASSERT_EQ(r.status, 0) << r.err;
    // 10 = 6 portal entries + 1 cell entry + 3 entries from extra.vra.
    EXPECT_EQ(r.out, "Converted 10 entries from 3 archives into \"all.vra\"\n");
    const std::string bytes = testing::read_file(dir_ / "all.vra");
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "threads " << threads;
  }

  // One expected entry: its label, the input it came from, its id and type, and the pruned bit
  // expected after masking.
  struct Want {
    const char* label;
    const char* input;
    std::uint32_t id;
    std::uint32_t type;
    std::uint8_t pruned;
  };
  // Four fixed expectations plus the six portal entries added below give 10, the count the header
  // must report.
  std::vector<Want> wants = {{"eor/cell", "cell.dat", 0x0102FFFF, 0xFE, 0},
                             {"eor/portal", "extra.vra", 0x06000009, 0x6, 0},
                             {"mods/a", "extra.vra", 0x01, 0x7, dat::kVraFlagPruned},
                             {"mods/a", "extra.vra", 0x06000002, 0x99, 0}};
  // Portal entries take their type codes from the DAT itself rather than a hard-coded list.
  for (const auto& [id, type] : type_codes(dir_ / "portal.dat")) {
    wants.push_back({"eor/portal", "portal.dat", id, type, 0});
  }
  auto reader = dat::VraReader::open(dir_ / "all.vra");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->header().entry_count, wants.size());
  for (const auto& want : wants) {
    // Lookup uses namespace and id together, since one id may occur under several labels.
    auto entry =
        reader->find_entry_with_namespace_id(*dat::ResourceNamespace::make(want.label), want.id);
    ASSERT_TRUE(entry) << want.label << " " << want.id;
    EXPECT_EQ(entry->type_id, want.type);
    // Only the pruned bit is compared; any other flag bits are masked off.
    EXPECT_EQ(entry->flags & dat::kVraFlagPruned, want.pruned);
    std::vector<std::string> args = {"export", want.input, fmt::format("0x{:08X}", want.id),
                                     "-o", "entry"};
    // A VRA input may hold several namespaces, so export is given the entry's label. For DAT
    // inputs, only the input and id are passed.
    if (std::string(want.input) == "extra.vra") {
      args.insert(args.end(), {"--namespace", want.label});
    }
    ASSERT_EQ(run(args).status, 0);
    auto content = reader->read_entry_data(*entry);
    ASSERT_TRUE(content);
    // The converted entry's bytes must equal what export writes for that same input entry.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->data()), content->size()),
              testing::read_file(dir_ / "entry"))
        << want.label << " " << want.id;
  }
}

// Each case checks the exit status, an empty stdout, the error text, and that no "out.vra" is left
// behind.
TEST_F(ConvertTest, ErrorsEndTheRunWithoutAnArchive) {
  build(DatBuilder::portal(), portal_entries()).write(dir_ / "portal.dat");
  // Reuses id 0x0E000002 from `portal_entries` under the same "eor/portal" label, which is the
  // expected duplicate.
  DatBuilder::portal().add(0x0E000002, "again").write(dir_ / "other_portal.dat");
  // Built from explicit constructor arguments instead of `portal()` or `cell()`. The cases below
  // expect its dataset to carry no namespace label.
  DatBuilder({0x5442, 512, 1}).add(0x06000001, "x").write(dir_ / "plain.dat");
  // A chain whose second block lies past the end of the file.
  auto damaged =
      DatBuilder::portal().add(0x06000011, "abc").add(0x06000012, std::string(2000, 'd')).build();
  // Overwrites four bytes at the second entry's file offset with a value far past the image's end,
  // giving the damaged chain described above.
  testing::put_u32(damaged.image, damaged.file_offsets.at(0x06000012), 0x7FFFFF00);
  testing::write_file(dir_ / "bad.dat", damaged.image);
  // A single export already fails on this entry. Its cause text reappears under "Caused by" in
  // convert's error below.
  auto exported = run({"export", "bad.dat", "0x06000012", "-o", "entry"});
  ASSERT_EQ(exported.status, 1);
  ASSERT_EQ(exported.err.rfind("Error: ", 0), 0u);
  ASSERT_EQ(exported.err,
            "Error: IO error: failed to fill whole buffer\n\nCaused by:\n"
            "    failed to fill whole buffer\n");
  // `fs::remove` simply returns false when export left no "entry" file.
  fs::remove(dir_ / "entry");

  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"portal.dat", "other_portal.dat"},
       1,
       "Error: Duplicate namespaced file eor/portal:0E000002 detected\n"},
      {{"plain.dat"},
       1,
       "Error: The dataset of \"plain.dat\" has no namespace label; give one with --namespace\n"},
      {{"portal.dat", "--namespace", "x/y"},
       1,
       "Error: --namespace applies only to a DAT archive whose dataset has no namespace label; "
       "\"portal.dat\" is not one\n"},
      {{"plain.dat", "--namespace", std::string(33, 'n')}, 1, ""},
      {{"plain.dat", "portal.dat", "--namespace", "x/y"}, 2, ""},
      {{"portal.dat", "bad.dat"},
       1,
       "Error: Failed to read entry eor/portal:06000012 from \"bad.dat\"\n\nCaused by:\n"
       "    failed to fill whole buffer\n"},
      {{"portal.dat", "--threads", "0"}, 2, ""},
  };
  // Options are placed before the inputs, so the same prefix works for every case.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", "-o", "out.vra"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    // The last argument labels a failure, since it differs between most cases.
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      EXPECT_NE(r.err, "");
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // A failing run must leave no partial archive, including when the failure comes late, as with
    // bad.dat's unreadable entry.
    EXPECT_FALSE(fs::exists(dir_ / "out.vra")) << c.args.back();
  }

  // The unlabelled dataset goes under the given label.
  auto r = run({"convert", "plain.dat", "--namespace", "x/y", "-o", "out.vra"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto reader = dat::VraReader::open(dir_ / "out.vra");
  ASSERT_TRUE(reader);
  auto entry = reader->find_entry_with_namespace_id(*dat::ResourceNamespace::make("x/y"), 0x06000001);
  ASSERT_TRUE(entry);
}


// What unpack writes converts back into the archive it came from: diff finds
// no difference, for a DAT of each dataset and a VRA of two namespaces with a
// pruned entry.
TEST_F(ConvertTest, AnUnpackedDirectoryConvertsBackToItsArchive) {
  build(DatBuilder::portal(), portal_entries()).write(dir_ / "portal.dat");
  // Two cell entries, one of 40 bytes and one short.
  DatBuilder::cell().add(0x0601FFFF, std::string(40, 'L')).add(0x0601FFFE, "info").write(dir_ / "cell.dat");
  // Two namespaces. The entry with the extra 0x04 field is the pruned one named in the test's
  // heading.
  testing::write_file(dir_ / "multi.vra",
                      testing::crafted_vra({{"eor/cell", 0x01010001, 0, "abc"},
                                            {"eor/portal", 0x06000001, 6, "de", 0x04},
                                            {"eor/portal", 0x06000002, 6, "fgh"}}));
  // Each archive goes through unpack to "<archive>.d", then through convert to
  // "<archive>.back.vra". Exit status 0 from diff means no difference was found.
  for (const std::string archive : {"portal.dat", "cell.dat", "multi.vra"}) {
    SCOPED_TRACE(archive);
    // `const std::string` is a by-value loop variable, so each literal is turned into its own
    // string.
    const std::string tree = archive + ".d", back = archive + ".back.vra";
    ASSERT_EQ(run({"unpack", archive, tree}).status, 0);
    auto converted = run({"convert", tree, "-o", back});
    EXPECT_EQ(converted.status, 0) << converted.err;
    auto diff = run({"diff", archive, back});
    EXPECT_EQ(diff.status, 0) << diff.out;
    EXPECT_EQ(diff.err, "");
  }
  // One namespace of the two, unpacked alone, converts back on its own.
  ASSERT_EQ(run({"unpack", "multi.vra", "one", "--namespace", "eor/portal"}).status, 0);
  // A single-namespace unpack plus the other namespace's directory together must rebuild the full
  // two-namespace archive.
  ASSERT_EQ(run({"convert", "one", "multi.vra.d/eor_cell", "-o", "joined.vra"}).status, 0);
  EXPECT_EQ(run({"diff", "multi.vra", "joined.vra"}).status, 0);
}

TEST_F(ConvertTest, DirectoriesItCannotTurnBackAreRefused) {
  build(DatBuilder::portal(), portal_entries()).write(dir_ / "portal.dat");
  // Writes textures and sounds in their native form, which the first case refuses.
  ASSERT_EQ(run({"unpack", "portal.dat", "native", "--native"}).status, 0);
  ASSERT_EQ(run({"unpack", "portal.dat", "bare"}).status, 0);
  // Deletes unpack's `.vandrel` note, so "bare" has loose files but no label. It also adds a file
  // that does not match the [ID].[TYPE] pattern.
  fs::remove_all(dir_ / "bare/.vandrel");
  testing::write_file(dir_ / "bare/readme", "notes");
  fs::create_directories(dir_ / "empty");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"native"},
       "Error: \"native/06000002.bin\" is a texture or sound in its native form (unpack --native): "
       "the record's own header bytes are not in it, so it cannot be turned back into an entry; "
       "unpack without --native to convert\n"},
      {{"bare"},
       "Error: \"bare\" holds loose files but no note of their namespace (unpack writes one in "
       ".vandrel/); give one with --namespace\n"},
      {{"native", "--namespace", "x"},
       "Error: --namespace applies only to a directory of loose files without a note of its "
       "namespace; \"native\" has one\n"},
      {{"empty"},
       "Error: \"empty\" holds no files named [ID].[TYPE] and no unpacked namespaces\n"},
  };
  // Every refusal exits with 1, prints nothing to stdout and leaves no output archive.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"convert", "-o", "out.vra"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir_ / "out.vra"));
  }
  // Given its namespace, a bare directory converts; other names are passed over.
  auto given = run({"convert", "bare", "--namespace", "eor/portal", "-o", "given.vra"});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.out,
            "Skipping \"bare/readme\" (expected format: [ID].[TYPE] in hex)\n"
            "Converted 6 entries from 1 archives into \"given.vra\"\n");
  // diff status 0 means the result matches the original DAT.
  EXPECT_EQ(run({"diff", "portal.dat", "given.vra"}).status, 0);
}

// A tree is read as it is, never through a link: whatever is at an entry's
// name and is not a regular file is named on a skip line, left out and
// counted, and nothing outside the tree is read. A FIFO is never waited on.
TEST_F(ConvertTest, WhatIsNotARegularFileAtAnEntrysNameIsSkipped) {
  build(DatBuilder::portal(), portal_entries()).write(dir_ / "portal.dat");
  // A file outside the tree. The links below point at it, and converting must never read its
  // contents.
  testing::write_file(dir_ / "secret", "outside the tree");
  // A name matching the [ID].[TYPE] pattern, so convert treats whatever sits there as an entry.
  // The "looping link" case points this name at itself.
  const std::string bad = "0A000009.A";
  // Returns a maker that creates, at its argument, a symbolic link pointing to `to`.
  const auto link = [](const fs::path& to) {
    return [to](const fs::path& at) { fs::create_symlink(to, at); };
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* what;
  } cases[] = {
      {"link to a file outside", link(dir_ / "secret"), "a symbolic link"},
      {"relative link out", link("../secret"), "a symbolic link"},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, "a FIFO"},
      {"dangling link", link("nowhere"), "a symbolic link"},
      {"looping link", link(bad), "a symbolic link"},
      {"link to a directory", link(".."), "a symbolic link"},
      {"link to a device", link("/dev/null"), "a symbolic link"},
      {"directory", [](const fs::path& at) { fs::create_directory(at); }, "a directory"},
      {"device", [](const fs::path& at) { ::mknod(at.c_str(), S_IFCHR | 0644, ::makedev(1, 3)); },
       "a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "tree");
    fs::remove(dir_ / "out.vra");
    ASSERT_EQ(run({"unpack", "portal.dat", "tree"}).status, 0);
    // Each case starts from a fresh unpack and places its object at the extra entry name.
    c.make(dir_ / "tree" / bad);
    // `symlink_status` does not follow links, so dangling and looping links still count as
    // existing. Only a failed `mknod`, for lack of permission, leaves nothing, and that case is
    // skipped.
    if (!fs::exists(fs::symlink_status(dir_ / "tree" / bad))) continue;  // no device without the right
    // Runs under `timeout 20`, so if convert blocked opening the FIFO, the run would end rather
    // than hang the suite.
    auto r = run_process(
        {"/usr/bin/env", "timeout", "20", DRAVIK_BINARY, "convert", "tree", "-o", "out.vra"}, {},
        dir_.path());
    // Status 1, yet the archive is written: the six real entries are converted, and the skipped
    // name is reported and counted.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fmt::format("skip: \"tree/{}\": {}, not a regular file\n"
                                 "Error: entries that could not be read: 1\n",
                                 bad, c.what));
    EXPECT_EQ(r.out, "Converted 6 entries from 1 archives into \"out.vra\"\n");
    // The output equals the original DAT, which shows nothing from the skipped name got in.
    EXPECT_EQ(run({"diff", "portal.dat", "out.vra"}).status, 0);
  }
}

// A namespace note must name a label unpack can give a directory, and is
// read only as a regular file inside the tree.
TEST_F(ConvertTest, ANoteUnpackWouldRefuseIsRefused) {
  build(DatBuilder::portal(), portal_entries()).write(dir_ / "portal.dat");
  // A well-formed note outside the tree. It is the target of the symbolic-link case, so only the
  // link itself can cause that refusal.
  testing::write_file(dir_ / "label", "eor/portal\n");
  // Common prefix of every refusal below; each case appends its own reason.
  const std::string note = "Error: \"tree/.vandrel/namespace\" is not a note unpack writes: ";
  const struct {
    std::string label;  // written as the note, or a link to a good note when empty
    std::string err;
  } cases[] = {
      {"..\n", note + "the label \"..\" gives unpack no directory name\n"},
      {".\n", note + "the label \".\" gives unpack no directory name\n"},
      {".vandrel\n", note + "the label \".vandrel\" gives unpack no directory name\n"},
      {"eor/portal\r\n", note + "the label \"eor/portal\\r\" holds a control character\n"},
      {"a\x1b[1mb\n", note + "the label \"a\\u{1b}[1mb\" holds a control character\n"},
      {"", note + "a symbolic link\n"},
  };
  // Each case unpacks afresh and then swaps the real note for the case's label or link.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "tree");
    ASSERT_EQ(run({"unpack", "portal.dat", "tree"}).status, 0);
    const auto at = dir_ / "tree/.vandrel/namespace";
    fs::remove(at);
    if (c.label.empty()) {
      fs::create_symlink(dir_ / "label", at);
    } else {
      // Written as given, so a "\r" or escape byte stays in the note, and the expected error shows
      // it escaped.
      testing::write_file(at, c.label);
    }
    auto r = run({"convert", "tree", "-o", "out.vra"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir_ / "out.vra"));
  }
}

}  // namespace
}  // namespace vandrel::tools
