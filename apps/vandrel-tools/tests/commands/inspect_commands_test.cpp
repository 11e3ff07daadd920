// Golden tests of meta, list and info on DAT archives.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "commands/commands.hpp"
#include "../json_lines.hpp"

namespace vandrel::tools {
namespace {

// Shorthand that turns text into the byte vectors VraWriter::add takes.
constexpr auto bytes = [](std::string_view s) { return testing::byte_vector(s); };

using testing::DatBuilder;
using testing::DatHeaderFields;
using testing::run_process;

// This fixture runs the tool without a chosen working directory, so every archive is passed by its
// full path.
class InspectTest : public ::testing::Test {
 protected:
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return run_process(args);
  }
  std::string path(const char* name) { return (dir_ / name).string(); }
  testing::TempDir dir_;
};

// The fields are magic, block size and dataset, as the expected lines show. Only 0x5442 with
// 1024/1 or 256/2 gives a namespace; changing just the block size or just the magic gives the
// unknown label.
TEST_F(InspectTest, MetaOnDatasetKinds) {
  const struct {
    testing::DatHeaderFields fields;
    const char* tail;
  } cases[] = {
      {{0x5442, 1024, 1},
       "Magic:       0x00005442\nBlock Size:  1024\nDataset:     1\nNamespace:   eor/portal\n"},
      {{0x5442, 256, 2},
       "Magic:       0x00005442\nBlock Size:  256\nDataset:     2\nNamespace:   eor/cell\n"},
      {{0x5442, 256, 1},
       "Magic:       0x00005442\nBlock Size:  256\nDataset:     1\n"
       "Namespace:   <unknown retail dataset>\n"},
      {{0xBEEF, 1024, 1},
       "Magic:       0x0000BEEF\nBlock Size:  1024\nDataset:     1\n"
       "Namespace:   <unknown retail dataset>\n"},
  };
  for (const auto& c : cases) {
    // a.dat is rewritten on each pass with the same two entries, which matches the "2 files" in
    // every expected report.
    DatBuilder(c.fields).add(0x06000001, "abc").add(0x0E000002, "de").write(path("a.dat"));
    auto r = run({"meta", path("a.dat")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("Loaded DAT provider with 2 files.\n--- Meta Information ---\n"
                                 "Provider:    DAT\nFile Count:  2\n") +
                         c.tail);
  }
}

// Ids are added out of order. The output shows that list sorts by id, while offsets follow the
// order added: 78000001 comes first at 0x400.
TEST_F(InspectTest, ListSortsIdsAndPadsColumns) {
  DatBuilder::portal()
      .add(0x78000001, std::string(12345, 'p'))
      .add(0x06000001, "abc")
      .add_compressed(0x0E00000E, std::string(100, 's'))
      .write(path("p.dat"));
  auto r = run({"list", path("p.dat")});
  EXPECT_EQ(r.status, 0);
  // Offsets come from the builder's layout: contents in the order added.
  EXPECT_EQ(r.out,
            "06000001 - Texture (DDS/JPG)         - Size: 3          - Offset: 00003800 - Flags: "
            "00000000\n"
            "0E00000E - Table                     - Size: 18         - Offset: 00003C00 - Flags: "
            "00000001\n"
            "78000001 - DatabaseProperties        - Size: 12345      - Offset: 00000400 - Flags: "
            "00000000\n");
}

TEST_F(InspectTest, InfoOnADat) {
  DatBuilder::cell().add(0x0000000A, "ten").add(0xA9B4FFFF, "t").write(path("c.dat"));
  // "10" is read as decimal ten and reported as 0000000A.
  auto found = run({"info", path("c.dat"), "10"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out,
            "File ID: 0000000A\nType:    IndoorCell\nSize:    3\nOffset:  00000200\n"
            "Flags:   00000000\n");
  // Lower-case hex is accepted and --namespace has no effect on a DAT. Only the first two report
  // lines are checked.
  auto terrain = run({"info", path("c.dat"), "0xa9b4ffff", "--namespace", "ignored"});
  EXPECT_EQ(terrain.out.rfind("File ID: A9B4FFFF\nType:    Landblock (Terrain)\n", 0), 0u);
  // In the text form an absent id is not an error: exit status 0 and a line on stdout.
  auto absent = run({"info", path("c.dat"), "0x1234"});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.out, "File ID 00001234 not found.\n");
  auto bad = run({"info", path("c.dat"), "0x1G"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: invalid digit found in string\n");
}

TEST_F(InspectTest, OpenFailuresComeBeforeIdFailures) {
  // "zz" is not a valid id, but the missing archive is reported first.
  auto r = run({"info", path("missing.dat"), "zz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Failed to open file at " + path("missing.dat") +
                       ": No such file or directory (os error 2)\n\nCaused by:\n"
                       "    No such file or directory (os error 2)\n");
  auto unknown = run({"meta", "nothing-here"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "Error: Could not open provider for \"nothing-here\". Expected .vra or .dat\n");
}

TEST_F(InspectTest, TruncatedHeaderReportsTheFramedError) {
  // 0x142 zero bytes are too few for the reader to fill the header's magic field, as the expected
  // report states.
  testing::write_file(path("short.dat"), std::string(0x142, '\0'));
  auto r = run({"meta", path("short.dat")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string head =
      "Error: Binary read error: \n ╺━━━━━━━━━━━━━━━━━━━━┅ Backtrace ┅━━━━━━━━━━━━━━━━━━━━╸\n\n"
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "           \x1b[1mWhile parsing field 'magic' in DatHeader\x1b[22m\x1b[22m\n"
      "     at libs/vandrel-dat/src/dat/dat_header.cpp:";
  // Only the head of the report, up to the source path, is compared exactly. The rest is searched
  // for the framed, empty Caused-by section.
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_NE(r.err.find("\n\nCaused by:\n    \n     ╺━━━"), std::string::npos);
}

// The text form's lines rebuilt from the JSON forms' values.
std::string dat_entry_line(const Json& j) {
  // Drops the "0x" from the JSON id, pads the label to 25 and the size to 10, and prints offset
  // and flags as eight upper-case hex digits. A byte-for-byte match with list's text output then
  // shows that both forms carry the same values.
  return fmt::format("{} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n",
                     j["id"].get<std::string>().substr(2), j["label"].get<std::string>(),
                     j["size"].get<std::uint64_t>(), j["offset"].get<std::uint64_t>(),
                     j["flags"].get<std::uint64_t>());
}
std::string vra_entry_line(const Json& j) {
  // VRA lines start with the namespace and a colon, pad the label to 28 and print flags as only
  // two hex digits.
  return fmt::format("{}:{} - {:<28} - Size: {:<10} - Offset: {:08X} - Flags: {:02X}\n",
                     j["namespace"].get<std::string>(), j["id"].get<std::string>().substr(2),
                     j["label"].get<std::string>(), j["size"].get<std::uint64_t>(),
                     j["offset"].get<std::uint64_t>(), j["flags"].get<std::uint64_t>());
}
// Rebuilds the part of meta's text output after its heading. The branch is chosen by the provider
// field, and a null DAT namespace prints the unknown-dataset label.
std::string meta_text(const Json& j) {
  std::string text = fmt::format("Provider:    {}\nFile Count:  {}\n", j["provider"].get<std::string>(),
                                 j["file_count"].get<std::uint64_t>());
  if (j["provider"] == "DAT") {
    return text + fmt::format("Magic:       0x{:08X}\nBlock Size:  {}\nDataset:     {}\n"
                              "Namespace:   {}\n",
                              j["magic"].get<std::uint32_t>(), j["block_size"].get<std::uint32_t>(),
                              j["dataset"].get<std::uint32_t>(),
                              j["namespace"].is_null() ? "<unknown retail dataset>"
                                                       : j["namespace"].get<std::string>());
  }
  // The VRA branch prints one count line per namespace, in the order the JSON array lists them.
  text += fmt::format("Version:     {}\nIndex Offs:  0x{:08X}\nMeta Size:   {}\nNamespaces:  {}\n",
                      j["version"].get<std::uint32_t>(), j["index_offset"].get<std::uint64_t>(),
                      j["metadata_size"].get<std::uint32_t>(), j["namespaces"].size());
  for (const auto& ns : j["namespaces"]) {
    text += fmt::format("  {} -> {} entries\n", ns["label"].get<std::string>(),
                        ns["entries"].get<std::uint64_t>());
  }
  return text;
}
constexpr std::string_view kMetaHeading = "--- Meta Information ---\n";

TEST_F(InspectTest, JsonFormsOfADatCarryTheTextFormsValues) {
  // Runs once with a header that maps to a namespace (block size 1024) and once with one that does
  // not (256).
  for (const auto& fields : {DatHeaderFields{0x5442, 1024, 1}, DatHeaderFields{0x5442, 256, 1}}) {
    DatBuilder(fields)
        .add(0x78000001, std::string(1234, 'p'))
        .add(0x06000001, "abc")
        .add_compressed(0x0E00000E, std::string(100, 's'))
        .write(path("p.dat"));
    auto text = run({"list", path("p.dat")});
    auto jsonl = run({"list", path("p.dat"), "--jsonl"});
    EXPECT_EQ(jsonl.status, 0);
    EXPECT_EQ(jsonl.err, "");
    const auto entries = json_lines(jsonl.out);
    // The three JSON lines must rebuild the whole text list in the same order. That is why
    // entries[0] is the lowest id, 0x06000001.
    ASSERT_EQ(entries.size(), 3u);
    std::string rebuilt;
    for (const auto& e : entries) rebuilt += dat_entry_line(e);
    EXPECT_EQ(rebuilt, text.out);
    EXPECT_EQ(entries[0]["id"], "0x06000001");
    EXPECT_EQ(entries[0]["type"], static_cast<std::uint32_t>(dat::DatFileType::Texture));
    std::vector<std::string> names;
    // The key names are collected in order, so the check pins the field order of each JSON line as
    // well as the set of names.
    for (const auto& [name, value] : entries[1].items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "type", "label", "size", "offset", "flags"}));

    auto meta_text_form = run({"meta", path("p.dat")});
    auto meta = run({"meta", path("p.dat"), "--json"});
    EXPECT_EQ(meta.status, 0);
    const Json m = json_document(meta.out);
    ASSERT_TRUE(m.is_object()) << meta.out;
    // The text is cut after the heading so that the "Loaded DAT provider" line before it, which
    // has no JSON field, is left out.
    EXPECT_EQ(meta_text_form.out.substr(meta_text_form.out.find(kMetaHeading) + kMetaHeading.size()),
              meta_text(m));
    // The JSON namespace is null exactly when the header gives the unknown-dataset label, that is,
    // on the 256-byte block-size pass.
    EXPECT_EQ(m["namespace"].is_null(), fields.block_size == 256);

    for (const char* id : {"0x0E00000E", "0x78000001"}) {
      auto info_text = run({"info", path("p.dat"), id});
      auto info = run({"info", path("p.dat"), id, "--json"});
      EXPECT_EQ(info.status, 0);
      const Json i = json_document(info.out);
      ASSERT_TRUE(i.is_object()) << info.out;
      EXPECT_EQ(fmt::format("File ID: {}\nType:    {}\nSize:    {}\nOffset:  {:08X}\n"
                            "Flags:   {:08X}\n",
                            i["id"].get<std::string>().substr(2), i["label"].get<std::string>(),
                            i["size"].get<std::uint64_t>(), i["offset"].get<std::uint64_t>(),
                            i["flags"].get<std::uint64_t>()),
                info_text.out);
      // The id's hex digits first appear at the start of its own list line. The slice of the
      // rebuilt line's length there must equal what info --json describes.
      EXPECT_EQ(dat_entry_line(i), text.out.substr(text.out.find(std::string_view(id).substr(2)),
                                                   dat_entry_line(i).size()));
    }
  }
  // An absent file is an error in the JSON form, where the text form prints a line.
  auto absent = run({"info", path("p.dat"), "0x0600FFFF", "--json"});
  // The JSON form turns an absent id into exit status 1 and an error on stderr, unlike the text
  // form's status 0.
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.out, "");
  EXPECT_EQ(absent.err, "Error: File ID 0600FFFF not found.\n");
}

// The archive is built in SetUp, so every VraInspectTest starts from the same three entries in two
// namespaces.
class VraInspectTest : public InspectTest {
 protected:
  // Two namespaces; the portal texture is compressed, the rest stored as is.
  void SetUp() override {
    dat::VraWriter writer;
    ASSERT_TRUE(writer.add("eor/portal", 0x06000001, 6, bytes(std::string(4000, 't'))));
    ASSERT_TRUE(writer.add("eor/portal", 0x0A000001, 10, bytes("x")));
    ASSERT_TRUE(writer.add("eor/cell", 0xA9B4FFFF, 0xFE, bytes("terrain")));
    ASSERT_TRUE(std::move(writer).write(path("multi.vra")));
  }
};

TEST_F(VraInspectTest, Meta) {
  auto r = run({"meta", path("multi.vra")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto size = std::filesystem::file_size(path("multi.vra"));
  // The index offset is expected at the file size minus a fixed 180, so the check holds whatever
  // size the compressed texture takes.
  EXPECT_EQ(r.out, fmt::format("Loaded VRA provider with 3 files.\n--- Meta Information ---\n"
                               "Provider:    VRA\nFile Count:  3\nVersion:     2\n"
                               "Index Offs:  0x{:08X}\nMeta Size:   84\nNamespaces:  2\n"
                               "  eor/cell -> 1 entries\n  eor/portal -> 2 entries\n",
                               size - 180));

  // An archive with nothing added is still written. Its meta shows zero files and no namespace
  // lines.
  ASSERT_TRUE(dat::VraWriter().write(path("empty.vra")));
  auto empty = run({"meta", path("empty.vra")});
  EXPECT_EQ(empty.out,
            "Loaded VRA provider with 0 files.\n--- Meta Information ---\nProvider:    VRA\n"
            "File Count:  0\nVersion:     2\nIndex Offs:  0x0000001C\nMeta Size:   4\n"
            "Namespaces:  0\n");
}

TEST_F(VraInspectTest, ListInIndexOrder) {
  auto r = run({"list", path("multi.vra")});
  EXPECT_EQ(r.status, 0);
  // eor/cell is listed first although it was added last. Its 7 bytes start at 0x18, which places
  // the portal texture at 0x18 + 7 = 0x1F.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "eor/cell:A9B4FFFF - Landblock (Terrain) (0x000000FE) - Size: 7          - Offset: "
            "00000018 - Flags: 00\n");
  EXPECT_NE(r.out.find("\neor/portal:06000001 - Texture (DDS/JPG) (0x00000006) - Size: 4000 "
                       "      - Offset: 0000001F - Flags: 01\neor/portal:0A000001 - "),
            std::string::npos);
}

TEST_F(VraInspectTest, Info) {
  auto r = run({"info", path("multi.vra"), "0x06000001", "--namespace", "eor/portal"});
  EXPECT_EQ(r.status, 0);
  // The VRA info form adds namespace, pruned and compressed lines, and its size is the expanded
  // 4000, not the stored size.
  EXPECT_EQ(r.out,
            "Namespace: eor/portal\nFile ID:   06000001\nType:      Texture (DDS/JPG) "
            "(0x00000006)\nSize:      4000\nOffset:    0000001F\nFlags:     01\n"
            "Pruned:    false\nCompressed:true\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"0x06000001"},
       "Error: Other error: VRA v2 archive contains multiple namespaces; explicit namespace "
       "lookup is required\n"},
      {{"0x06000002", "--namespace", "eor/portal"},
       "Error: File ID 06000002 not found in provider\n"},
      {{"1", "--namespace", std::string(33, 'n')},
       "Error: Invalid namespace: namespace label '" + std::string(33, 'n') +
           "' exceeds 32 bytes\n"},
  };
  // Each failure is an invalid lookup: no namespace in a two-namespace archive, an absent id, or a
  // 33-byte label over the 32-byte limit. Each must exit 1 with nothing on stdout.
  for (const auto& f : failures) {
    std::vector<std::string> args{"info", path("multi.vra")};
    args.insert(args.end(), f.args.begin(), f.args.end());
    auto failed = run(args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, f.err);
  }
}

TEST_F(VraInspectTest, JsonFormsCarryTheTextFormsValues) {
  auto text = run({"list", path("multi.vra")});
  auto jsonl = run({"list", path("multi.vra"), "--jsonl"});
  EXPECT_EQ(jsonl.status, 0);
  EXPECT_EQ(jsonl.err, "");
  const auto entries = json_lines(jsonl.out);
  ASSERT_EQ(entries.size(), 3u);
  std::string rebuilt;
  for (const auto& e : entries) rebuilt += vra_entry_line(e);
  EXPECT_EQ(rebuilt, text.out);
  // The stored size beside the expanded one: smaller only where compressed.
  EXPECT_EQ(entries[1]["id"], "0x06000001");
  // entries[1] is the portal texture because list keeps index order: the cell entry, then the two
  // portal entries.
  EXPECT_EQ(entries[1]["type"], 6);
  EXPECT_EQ(entries[1]["size"], 4000);
  EXPECT_LT(entries[1]["stored_size"].get<std::uint64_t>(), 4000u);
  // "x" is stored as is, so its stored size equals its expanded size of 1.
  EXPECT_EQ(entries[2]["stored_size"], 1);
  std::vector<std::string> names;
  for (const auto& [name, value] : entries[0].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"namespace", "id", "type", "label", "size",
                                             "stored_size", "offset", "flags"}));

  ASSERT_TRUE(dat::VraWriter().write(path("empty.vra")));
  // The empty archive covers the meta branch whose namespaces array is empty.
  for (const char* archive : {"multi.vra", "empty.vra"}) {
    auto meta_text_form = run({"meta", path(archive)});
    auto meta = run({"meta", path(archive), "--json"});
    EXPECT_EQ(meta.status, 0);
    const Json m = json_document(meta.out);
    ASSERT_TRUE(m.is_object()) << meta.out;
    EXPECT_EQ(meta_text_form.out.substr(meta_text_form.out.find(kMetaHeading) + kMetaHeading.size()),
              meta_text(m));
  }

  auto info = run({"info", path("multi.vra"), "0x06000001", "--namespace", "eor/portal", "--json"});
  EXPECT_EQ(info.status, 0);
  const Json i = json_document(info.out);
  ASSERT_TRUE(i.is_object()) << info.out;
  // The single JSON object from info must rebuild that entry's line in the text list exactly,
  // namespace prefix included.
  EXPECT_EQ(vra_entry_line(i), text.out.substr(text.out.find("eor/portal:06000001"),
                                               vra_entry_line(i).size()));
  EXPECT_EQ(i["pruned"], false);
  EXPECT_EQ(i["compressed"], true);
  EXPECT_EQ(i["stored_size"], entries[1]["stored_size"]);
  // Failures are the text form's error reports.
  auto missing = run({"info", path("multi.vra"), "0x06000001", "--json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // The JSON form's error report is compared with the text form's, so the two forms cannot drift
  // apart in wording.
  EXPECT_EQ(missing.err, run({"info", path("multi.vra"), "0x06000001"}).err);
}

TEST_F(VraInspectTest, JsonLabelsOfUnknownTypeCodes) {
  dat::VraWriter writer;
  // Type codes 0 and 7 have no name, so their labels are "Unknown" with the code in eight hex
  // digits, and the numeric type stays in its own field.
  ASSERT_TRUE(writer.add("eor/portal", 1, 0, bytes("a")));
  ASSERT_TRUE(writer.add("eor/portal", 2, 7, bytes("b")));
  ASSERT_TRUE(std::move(writer).write(path("odd.vra")));
  const auto entries = json_lines(run({"list", path("odd.vra"), "--jsonl"}).out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["label"], "Unknown (0x00000000)");
  EXPECT_EQ(entries[1]["label"], "Unknown (0x00000007)");
  EXPECT_EQ(entries[1]["type"], 7);
}

TEST_F(VraInspectTest, DamagedIndexEntryStopsAfterTheLinesBeforeIt) {
  testing::VraImage image;
  image.data = "ab";
  image.spans = {{"eor/portal", 0, 2}};
  // The second namespace ends in a byte that starts a two-byte UTF-8 sequence with nothing after
  // it. After the four bytes of "eor/", that is index 4.
  image.entries = {{"eor/portal", 1, 6, 24, 1, 1, 0}, {"eor/\xC3", 2, 6, 25, 1, 1, 0}};
  testing::write_file(path("bad.vra"), image.build());
  auto list = run({"list", path("bad.vra")});
  EXPECT_EQ(list.status, 1);
  // The first entry's line is already printed when the second entry's namespace fails, so stdout
  // keeps that one line and the exit status is 1.
  EXPECT_EQ(list.out, "eor/portal:00000001 - Texture (DDS/JPG) (0x00000006) - Size: 1          "
                      "- Offset: 00000018 - Flags: 00\n");
  EXPECT_EQ(list.err, "Error: Invalid namespace: namespace bytes are not valid UTF-8: "
                      "incomplete utf-8 byte sequence from index 4\n");
  auto meta = run({"meta", path("bad.vra")});
  EXPECT_EQ(meta.status, 1);
  // meta fails on the same entry before it prints any namespace summary.
  EXPECT_EQ(meta.out.find("Namespaces:"), std::string::npos);
}

}  // namespace
}  // namespace vandrel::tools
