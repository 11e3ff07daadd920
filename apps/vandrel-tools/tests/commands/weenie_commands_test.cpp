// Golden tests of weenie and weenie-find.

#include <limits>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"
#include "../json_lines.hpp"

namespace vandrel::tools {
namespace {

// Builds portal .dat and packed .vra archives in a temporary directory, runs the tool binary on
// them, and checks its exact stdout, stderr and exit status for weenie and weenie-find. Each test
// writes its archive through the builders first, then runs the binary once per case through the
// fixture's run, which puts the binary path in front of the arguments. weenie decodes one record
// by file id, in text or JSON form, and weenie-find scans the weenie table files for a class id.
// In text form an undecodable or absent record is reported on stdout with status 0. With --json,
// and on any bad id or archive, the run ends with status 1 and an error report on stderr.
constexpr auto bytes = [](std::string_view s) { return testing::byte_vector(s); };

using testing::DatBuilder;
using testing::WeenieBuilder;
using testing::WeenieTableBuilder;

// gtest builds a new fixture for each test, so each test gets its own temporary directory in dir_
// and never sees another test's archives.
class WeenieCommandTest : public ::testing::Test {
 protected:
  // Takes args by value so the binary path can be put at the front without touching the caller's
  // vector; the child's status and captured streams come back in the RunResult.
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args);
  }
  // Joins name onto the temporary directory, giving the path string passed to the binary.
  std::string path(const char* name) { return (dir_ / name).string(); }
  testing::TempDir dir_;
};

TEST_F(WeenieCommandTest, WeenieReportsOneRecord) {
  // One record with repeats and removals, so the text form's counts show which entries survive:
  // int 391 is dropped, string 16 is set and then cleared, and the name and icon are counted as
  // one string and one data id, giving Int 2, Float 1, String 1, DID 2.
  const std::string full = WeenieBuilder(0x0000ABCD, 51)
                               .name("Zo\xEB's Sword")
                               .icon(0x06001F3A)
                               .add_int(5, 10)
                               .add_int(391, 1)  // not a known key: not counted
                               .add_int(19, 2)
                               .add_float(0, 1.5)
                               .add_string(16, "gone")
                               .add_string(16, "")  // removed again
                               .add_did(22, 0x34000001)
                               .add_int64(1, 5)
                               .add_bool(1, 1)
                               .add_iid(1, 7)
                               .build();
  // A data id of 0 is not kept, so this record counts zero of every kind and prints neither a Name
  // nor an Icon line.
  const std::string bare = WeenieBuilder(7, 1).add_did(8, 0).build();
  // 0x0E000002 is stored compressed, so the command must inflate it; 0x0E000003 is the full record
  // without its last byte.
  DatBuilder::portal()
      .add(0x0E000001, full)
      .add_compressed(0x0E000002, bare)
      .add(0x0E000003, full.substr(0, full.size() - 1))
      .write(path("p.dat"));

  // Each case gives the arguments after the archive path and the whole expected stdout. The second
  // gives the id in decimal, 234881026 = 0x0E000000 + 2, and names eor/portal on a .dat archive.
  // The last two show that a cut-short record and an absent id print the same line, with the id
  // padded to eight hex digits.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"0x0E000001"},
       "File ID:         0E000001\nWeenie Class ID: 0000ABCD\nWeenie Type:     51\n"
       "Name:            Zo\u00EB's Sword\nIcon ID:         06001F3A\n"
       "Properties (Int):    2\nProperties (Float):  1\nProperties (String): 1\n"
       "Properties (DID):    2\n"},
      {{"234881026", "--namespace", "eor/portal"},
       "File ID:         0E000002\nWeenie Class ID: 00000007\nWeenie Type:     1\n"
       "Properties (Int):    0\nProperties (Float):  0\nProperties (String): 0\n"
       "Properties (DID):    0\n"},
      {{"0x0E000003"}, "Could not decode a Weenie record from ID 0E000003.\n"},
      {{"0xabc"}, "Could not decode a Weenie record from ID 00000ABC.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"weenie", path("p.dat")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    // A record that cannot be decoded is not an error in text form: the status stays 0 and stderr
    // stays empty.
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(WeenieCommandTest, JsonCarriesEveryPropertyValue) {
  // The name holds a Latin-1 byte, a control character, quotes and a backslash, to check JSON
  // escaping. Infinity has no JSON number, and 9007199254740993 is 2^53 + 1, which a double cannot
  // hold exactly.
  const std::string full = WeenieBuilder(0x0000ABCD, 51)
                               .name("Zo\xEB's \x01\"Sword\"\\")
                               .icon(0x06001F3A)
                               .add_int(19, -2)
                               .add_int(5, 10)
                               .add_int(391, 1)  // not a known key: dropped
                               .add_int(5, 11)   // replaces the first 5
                               .add_float(0, 1.5)
                               .add_float(167, 0.1)
                               .add_float(2, std::numeric_limits<double>::infinity())
                               .add_string(16, "gone")
                               .add_string(16, "")  // removed again
                               .add_did(22, 0x34000001)
                               .add_did(9, 0)  // a zero id is no property
                               .add_int64(1, -5)
                               .add_int64(2, 9007199254740993)
                               .add_bool(1, 1)
                               .add_bool(0, 0)
                               .add_iid(10, 7)
                               .add_iid(8000, 0xFFFFFFFF)
                               .build();
  const std::string bare = WeenieBuilder(7, 1).add_did(8, 0).build();
  DatBuilder::portal().add(0x0E000001, full).add_compressed(0x0E000002, bare).write(path("p.dat"));
  // The same two records are packed into a .vra, so the loop checks that both archive kinds give
  // identical output.
  dat::VraWriter writer;
  ASSERT_TRUE(writer.add("eor/portal", 0x0E000001, 0x0E, bytes(full)));
  ASSERT_TRUE(writer.add("eor/portal", 0x0E000002, 0x0E, bytes(bare)));
  ASSERT_TRUE(std::move(writer).write(path("p.vra")));

  for (const char* archive : {"p.dat", "p.vra"}) {
    // The text form of the same record, rebuilt below from the JSON values.
    auto text = run({"weenie", path(archive), "0x0E000001"});
    auto r = run({"weenie", path(archive), "0x0E000001", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Json j = json_document(r.out);
    ASSERT_TRUE(j.is_object()) << r.out;
    // p holds one map per property kind. The text form counts only the int, float, string and data
    // id maps, so their sizes must match its counts; substr(2) strips the 0x from the id strings.
    const Json& p = j["properties"];
    // The text form's lines, rebuilt from the values.
    EXPECT_EQ(fmt::format("File ID:         {}\nWeenie Class ID: {}\nWeenie Type:     {}\n"
                          "Name:            {}\nIcon ID:         {}\n"
                          "Properties (Int):    {}\nProperties (Float):  {}\n"
                          "Properties (String): {}\nProperties (DID):    {}\n",
                          j["file_id"].get<std::string>().substr(2),
                          j["wcid"].get<std::string>().substr(2), j["weenie_type"].get<int>(),
                          j["name"].get<std::string>(), j["icon_id"].get<std::string>().substr(2),
                          p["int"].size(), p["float"].size(), p["string"].size(),
                          p["data_id"].size()),
              text.out);
    EXPECT_EQ(j["file_id"], "0x0E000001");
    EXPECT_EQ(j["wcid"], "0x0000ABCD");
    // The 0xEB byte of the name comes out as U+00EB, so the name is read as Latin-1 and written as
    // UTF-8.
    EXPECT_EQ(j["name"], "Zo\u00EB's \x01\"Sword\"\\");
    // Every map keyed by decimal numbers in ascending order, values after the apply rules.
    EXPECT_EQ(p.dump(),
              R"({"int":{"5":11,"19":-2},"int64":{"1":-5,"2":9007199254740993},)"
              R"("bool":{"0":false,"1":true},"float":{"0":1.5,"2":null,"167":0.1},)"
              R"("string":{"1":"Zo)" "\u00EB" R"('s \u0001\"Sword\"\\"},)"
              R"("data_id":{"8":"0x06001F3A","22":"0x34000001"},)"
              R"("instance_id":{"10":"0x00000007","8000":"0xFFFFFFFF"}})");
    // Reading the value back as int64 checks that it was printed as an exact integer. Rounding
    // through a double would give 9007199254740992.
    EXPECT_EQ(p["int64"]["2"].get<std::int64_t>(), 9007199254740993);
    EXPECT_NE(r.out.find(R"("Zo)" "\u00EB" R"('s \u0001\"Sword\"\\")"), std::string::npos);

    // The bare record: missing name and icon become JSON nulls, and its dropped zero data id
    // leaves data_id an empty object rather than absent.
    const Json none = json_document(run({"weenie", path(archive), "0x0E000002", "--json"}).out);
    EXPECT_TRUE(none["name"].is_null());
    EXPECT_TRUE(none["icon_id"].is_null());
    EXPECT_EQ(none["properties"]["data_id"], Json::object());
  }
}

TEST_F(WeenieCommandTest, JsonReportsWhyARecordCannotBeDecoded) {
  // Dropping the last byte of a record that holds only a name makes the read run out of input.
  const std::string full = WeenieBuilder(1, 1).name("A").build();
  DatBuilder::portal().add(0x0E000003, full.substr(0, full.size() - 1)).write(path("p.dat"));
  const struct {
    const char* id;
    std::string err;
  } cases[] = {
      {"0x0E000003",
       "Error: Could not decode a Weenie record from ID 0E000003.\n\nCaused by:\n"
       "    0: Binary read error: failed to fill whole buffer\n"
       "    1: failed to fill whole buffer\n"},
      {"0xabc",
       "Error: Could not decode a Weenie record from ID 00000ABC.\n\nCaused by:\n"
       "    File ID 00000ABC not found in provider\n"},
  };
  for (const auto& c : cases) {
    // With --json, the failures that text form prints on stdout give status 1, an empty stdout and
    // an error chain on stderr. A cut-short record has two causes listed; an absent id has one.
    auto r = run({"weenie", path("p.dat"), c.id, "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(WeenieCommandTest, OpenAndIdFailuresEndWithTheErrorReport) {
  // An empty portal archive is enough, since every case fails on the id or on opening the archive.
  DatBuilder::portal().write(path("p.dat"));
  // 4294967296 is 2^32, one past the largest 32-bit id. The last two cases also give the invalid
  // id zz but report the open failure, so the archive is opened before the id is parsed. A path
  // ending in neither .vra nor .dat gets the provider message.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"weenie", path("p.dat"), "0x1G"}, "Error: invalid digit found in string\n"},
      {{"weenie-find", path("p.dat"), ""}, "Error: cannot parse integer from empty string\n"},
      {{"weenie-find", path("p.dat"), "4294967296"},
       "Error: number too large to fit in target type\n"},
      {{"weenie", path("missing.dat"), "zz"},
       "Error: Failed to open file at " + path("missing.dat") +
           ": No such file or directory (os error 2)\n\nCaused by:\n"
           "    No such file or directory (os error 2)\n"},
      {{"weenie-find", "nothing-here", "zz"},
       "Error: Could not open provider for \"nothing-here\". Expected .vra or .dat\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    // c.args[2] is the id argument and labels a failing case.
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(WeenieCommandTest, FindWithoutTables) {
  // The archive holds only files outside the 0x0E range, so no table is scanned and both spellings
  // of the class id report none found.
  DatBuilder::portal().add(0x06000001, "abc").add(0x0F000000, "x").write(path("p.dat"));
  // 0x7B is 123; the messages print the class id in decimal whatever form it was given in.
  for (const char* wcid : {"123", "0x7B"}) {
    auto r = run({"weenie-find", path("p.dat"), wcid});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Scanning 0 table files (0x0E prefix) for WCID 123...\n"
              "No WCID 123 entries found in scan-able table files (0x0E range).\n");
  }
}

TEST_F(WeenieCommandTest, FindReportsEveryHitAndSkipsDamagedTables) {
  const std::uint32_t w = 0x1F4;  // 500
  // Entries are matched by their key in the table, not by the class id inside the record. This one
  // is keyed 500 but its body says 0xBEEF, and it is still a hit.
  const std::string good = WeenieTableBuilder(0x0E000010)
                               .add(1, WeenieBuilder(1, 1).name("Other"))
                               .add(w, WeenieBuilder(0xBEEF, 6).name("Body WCID differs"))
                               .build();
  // UTF-16LE name ending in an ASCII letter: no letter is lost.
  const std::string named = WeenieTableBuilder(0x0E000020)
                                .add(w, WeenieBuilder(w, 2).name(std::string(
                                            "\xFF\xFE" "Z\0o\0\xEB\0" "e\0\0\0", 12)))
                                .build();
  // A hit without a name prints no Name line.
  const std::string unnamed = WeenieTableBuilder(0x0E000030).add(w, WeenieBuilder(w, 3)).build();
  // Keyed 501 with a body of 500: not a hit, which confirms that matching goes by the key.
  const std::string miss = WeenieTableBuilder(0x0E000040).add(w + 1, WeenieBuilder(w, 1)).build();
  // Two bytes short of good: it counts among the scanned tables but yields no hit and nothing on
  // stderr.
  std::string damaged = good;
  damaged.resize(damaged.size() - 2);
  // Six files fall in the 0x0E range: 0x0E000010, 15, 20, 30, 40 and the empty 0x0EFFFFFF. The
  // copies at 0x0D000000 and 0x0F000000 lie outside it and are not counted.
  DatBuilder::portal()
      .add(0x0E000010, good)
      .add(0x0E000015, damaged)
      .add_compressed(0x0E000020, named)
      .add(0x0E000030, unnamed)
      .add(0x0E000040, miss)
      .add(0x0EFFFFFF, "")
      .add(0x0D000000, good)  // not a table file
      .add(0x0F000000, good)
      .write(path("p.dat"));

  auto r = run({"weenie-find", path("p.dat"), "500"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The directory iterates in ascending id order.
  EXPECT_EQ(r.out,
            "Scanning 6 table files (0x0E prefix) for WCID 500...\n"
            "Hit in table 0E000010\n  Entry WCID: 0000BEEF\n  WeenieType: 6\n"
            "  Name: Body WCID differs\n"
            "Hit in table 0E000020\n  Entry WCID: 000001F4\n  WeenieType: 2\n"
            "  Name: Zo\u00EBe\n"
            "Hit in table 0E000030\n  Entry WCID: 000001F4\n  WeenieType: 3\n");

  // 0x1F6 is 502, which no table key holds.
  auto none = run({"weenie-find", path("p.dat"), "0x1F6"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out,
            "Scanning 6 table files (0x0E prefix) for WCID 502...\n"
            "No WCID 502 entries found in scan-able table files (0x0E range).\n");
}

TEST_F(WeenieCommandTest, FindScansTableTypedEntriesOfAPackedArchive) {
  // 77 is 0x4D, as the hit lines print it.
  const std::uint32_t w = 77;
  const std::string table = WeenieTableBuilder(0x0E000001).add(w, WeenieBuilder(w, 4).name("Hit")).build();
  dat::VraWriter writer;
  // Found by type 0x0E whatever the id; a table under another type is not scanned.
  ASSERT_TRUE(writer.add("eor/portal", 0x0E000001, 0x0E, bytes(table)));
  ASSERT_TRUE(writer.add("eor/cell", 0x12345678, 0x0E, bytes(table)));
  ASSERT_TRUE(writer.add("eor/portal", 0x0E000002, 0x06, bytes(table)));
  // A damaged entry of type 0x0E still counts, so three entries are scanned and two hit. Hits in a
  // packed archive are named namespace:id.
  ASSERT_TRUE(writer.add("eor/portal", 0x0E000003, 0x0E, bytes("damaged")));
  ASSERT_TRUE(std::move(writer).write(path("p.vra")));
  auto r = run({"weenie-find", path("p.vra"), "77"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Scanning 3 table files (0x0E prefix) for WCID 77...\n"
            "Hit in table eor/cell:12345678\n  Entry WCID: 0000004D\n  WeenieType: 4\n"
            "  Name: Hit\n"
            "Hit in table eor/portal:0E000001\n  Entry WCID: 0000004D\n  WeenieType: 4\n"
            "  Name: Hit\n");

  // An index entry with an invalid namespace is left out of the scan.
  testing::VraImage image;
  // The image is laid out by hand so that one index entry can carry the namespace byte 0xFF. Both
  // entries use the same table bytes and size n.
  image.data = table;
  const auto n = static_cast<std::uint32_t>(table.size());
  image.spans = {{"eor/portal", 0, 2}};
  image.entries = {{"eor/portal", 1, 0x0E, 24, n, n, 0}, {"\xFF", 2, 0x0E, 24, n, n, 0}};
  testing::write_file(path("bad.vra"), image.build());
  auto bad = run({"weenie-find", path("bad.vra"), "77"});
  EXPECT_EQ(bad.status, 0);
  // Only the first line is checked: of the two entries, one is scanned.
  EXPECT_EQ(bad.out.substr(0, bad.out.find('\n')),
            "Scanning 1 table files (0x0E prefix) for WCID 77...");
}

TEST_F(WeenieCommandTest, WeenieInANamespaceOfAPackedArchive) {
  dat::VraWriter writer;
  // Both namespaces hold a record at the same id, with class ids 5 and 6.
  ASSERT_TRUE(writer.add("eor/portal", 0x0E000001, 0x0E, bytes(WeenieBuilder(5, 1).name("P").build())));
  ASSERT_TRUE(writer.add("eor/cell", 0x0E000001, 0x0E, bytes(WeenieBuilder(6, 1).name("C").build())));
  ASSERT_TRUE(std::move(writer).write(path("p.vra")));
  // --namespace eor/cell picks the record with class id 6.
  auto r = run({"weenie", path("p.vra"), "0x0E000001", "--namespace", "eor/cell"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Weenie Class ID: 00000006\n"), std::string::npos);
  // Without a namespace the multi-namespace lookup fails, which this command reports as undecodable.
  auto plain = run({"weenie", path("p.vra"), "0x0E000001"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "Could not decode a Weenie record from ID 0E000001.\n");
}

}  // namespace
}  // namespace vandrel::tools
