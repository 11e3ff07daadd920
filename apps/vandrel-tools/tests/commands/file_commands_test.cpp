// Golden tests of export and extract: report lines, error reports and the
// bytes written, on DAT and VRA archives.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::tools {
namespace {

using testing::append_u32;
using testing::DatBuilder;
using testing::put_u32;
using testing::read_file;

// A texture record: 16 bytes, the format code, 4 bytes, then the picture.
std::string texture(std::uint32_t format, std::string_view picture) {
  std::string record(16, '\x10');
  append_u32(record, format);
  record += std::string(4, '\x14');
  record += picture;
  return record;
}

// A sound record: 12 bytes, the wave format block, 2 bytes, then the samples.
const std::string kWaveFormat("\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00",
                              16);
// The header before the samples is 12 + 16 + 2 = 30 bytes. So sound("") is 30 bytes, a sound with
// 100 samples is 130 bytes, and a 29-byte cut is one byte short.
std::string sound(std::string_view samples) {
  return std::string(12, '\x0C') + kWaveFormat + "\x1C\x1D" + std::string(samples);
}

// Each test gets its own temporary directory, so default output names written into it never
// collide with another test's files.
class FileCommandsTest : public ::testing::Test {
 protected:
  // Runs dravik in the test's directory, where default output names land.
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, {}, dir_.path());
  }
  // path gives the full name inside the directory, while exists takes a name relative to it, like
  // the relative outputs the tool resolves from its working directory.
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }
  testing::TempDir dir_;
};

// The 3016-byte table is nearly all one letter and is stored compressed. A matching output file
// therefore shows that export expands the entry rather than copying its stored bytes.
TEST_F(FileCommandsTest, ExportFromDatWritesTheDecompressedBytes) {
  const std::string table = std::string(3000, 'T') + "compressed table";
  DatBuilder::portal()
      .add(0x0600127D, "texture bytes")
      .add_compressed(0x0E000002, table)
      .write(path("portal.dat"));

  // With no -o, the output is named after the id as eight upper-case hex digits plus .bin, in the
  // working directory.
  auto by_default = run({"export", "portal.dat", "0x0600127D"});
  EXPECT_EQ(by_default.status, 0);
  EXPECT_EQ(by_default.err, "");
  EXPECT_EQ(by_default.out, "Exported 0600127D to \"0600127D.bin\"\n");
  EXPECT_EQ(read_file(dir_ / "0600127D.bin"), "texture bytes");

  // The namespace means nothing to a DAT archive; the output path is quoted.
  auto named = run({"export", "portal.dat", "e000002", "--namespace", "eor/cell", "-o",
                    "the \"table\".out"});
  // "e000002", given without a prefix, is reported as 0E000002. The quotes inside the output name
  // are escaped in the report but written literally on disk.
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, "Exported 0E000002 to \"the \\\"table\\\".out\"\n");
  EXPECT_EQ(read_file(dir_ / "the \"table\".out"), table);

  // An existing file is replaced, not appended to.
  testing::write_file(dir_ / "again.bin", std::string(100, 'x'));
  // An absolute output path is reported exactly as it was given.
  auto replaced = run({"export", "portal.dat", "0x0600127D", "--output", path("again.bin")});
  EXPECT_EQ(replaced.out, "Exported 0600127D to \"" + path("again.bin") + "\"\n");
  EXPECT_EQ(read_file(dir_ / "again.bin"), "texture bytes");
}

TEST_F(FileCommandsTest, ExportFromVraNamesTheFileAfterItsNamespace) {
  const std::string cell_bytes = std::string(5000, 'c') + "end";
  {
    dat::VraWriter single;  // compressed entries come out decompressed
    ASSERT_TRUE(single.add("eor/cell", 0x0600127D, 6, testing::byte_vector(cell_bytes)));
    ASSERT_TRUE(std::move(single).write(path("single.vra")));
  }
  {
    dat::VraWriter several;
    // Entries here are stored as is. The archive has three namespaces, so a lookup without
    // --namespace is ambiguous.
    several.compress = false;
    ASSERT_TRUE(several.add("eor/cell", 0x0600127D, 6, testing::byte_vector("cell")));
    ASSERT_TRUE(several.add("eor/portal", 0x0600127D, 6, testing::byte_vector("portal")));
    ASSERT_TRUE(several.add("my:odd\\label", 0x0A000001, 10, testing::byte_vector("odd")));
    ASSERT_TRUE(std::move(several).write(path("several.vra")));
  }

  // single.vra holds one namespace, so no --namespace is needed. The default name joins the
  // namespace, with / turned into _, to the id.
  auto single = run({"export", "single.vra", "0x0600127D"});
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.out, "Exported 0600127D to \"eor_cell_0600127D.bin\"\n");
  EXPECT_EQ(read_file(dir_ / "eor_cell_0600127D.bin"), cell_bytes);

  auto portal = run({"export", "several.vra", "0x0600127D", "--namespace", "eor/portal"});
  EXPECT_EQ(portal.status, 0);
  EXPECT_EQ(portal.out, "Exported 0600127D to \"eor_portal_0600127D.bin\"\n");
  EXPECT_EQ(read_file(dir_ / "eor_portal_0600127D.bin"), "portal");

  // Each ':' and '\' in the label also becomes '_', which gives my_odd_label.
  auto odd = run({"export", "several.vra", "0x0A000001", "--namespace", "my:odd\\label"});
  EXPECT_EQ(odd.out, "Exported 0A000001 to \"my_odd_label_0A000001.bin\"\n");
  EXPECT_EQ(read_file(dir_ / "my_odd_label_0A000001.bin"), "odd");

  // Without --namespace, the multi-namespace archive refuses the lookup: exit status 1 and nothing
  // on stdout.
  auto unnamed = run({"export", "several.vra", "0x0600127D"});
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_EQ(unnamed.out, "");
  EXPECT_EQ(unnamed.err,
            "Error: Other error: VRA v2 archive contains multiple namespaces; explicit namespace "
            "lookup is required\n");

  // Extracted files carry no namespace in their names.
  auto extracted = run({"extract", "several.vra", "0x0600127D", "--namespace", "eor/cell"});
  EXPECT_EQ(extracted.status, 0);
  // The 4-byte "cell" entry is shorter than a texture header, so extract falls back to .bin under
  // the bare id name.
  EXPECT_EQ(extracted.out,
            "Texture 0600127D is too short for a texture header (4 bytes), exporting as .bin\n");
  EXPECT_EQ(read_file(dir_ / "0600127D.bin"), "cell");
}

TEST_F(FileCommandsTest, ExportOverTheArchiveItselfIsRefused) {
  // Refused before anything is written, also through a link or another name.
  dat::VraWriter writer;
  writer.compress = false;
  ASSERT_TRUE(writer.add("eor/portal", 0x0A000001, 10, testing::byte_vector("the entry")));
  ASSERT_TRUE(std::move(writer).write(path("p.vra")));
  const std::string archive = read_file(path("p.vra"));
  // "link" is a relative symlink to p.vra, and "./p.vra" is the same file spelled another way;
  // both must be recognised as the archive.
  std::filesystem::create_symlink("p.vra", dir_ / "link");
  for (const char* output : {"./p.vra", "link"}) {
    auto r = run({"export", "p.vra", "0x0A000001", "-o", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt::format("Error: Refusing to overwrite the archive being read: \"{}\"\n",
                                 output));
    // The archive's bytes are compared after every attempt, so any partial write into it would
    // show here.
    EXPECT_EQ(read_file(path("p.vra")), archive);
  }
}

TEST_F(FileCommandsTest, FailuresBeforeTheWriteLeaveNothingBehind) {
  DatBuilder::portal().add(0x06000001, "abc").write(path("portal.dat"));
  {
    dat::VraWriter writer;
    ASSERT_TRUE(writer.add("eor/portal", 0x06000001, 6, testing::byte_vector("abc")));
    ASSERT_TRUE(std::move(writer).write(path("portal.vra")));
  }
  // An entry stored as is whose bytes would lie past the end of the archive.
  testing::VraImage damaged;
  damaged.data = "abc";
  damaged.spans = {{"eor/portal", 0, 1}};
  // Offset 24 plus a stored size of 4000 runs far past the 131-byte image, which the reader
  // reports as corruption before anything is written.
  damaged.entries = {{"eor/portal", 0x06000001, 6, 24, 4000, 4000, 0}};
  testing::write_file(path("damaged.vra"), damaged.build());
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"damaged.vra", "0x06000001"},
       "Error: Corruption detected: Entry range out of bounds for 0x06000001: offset 24 + "
       "comp_size 4000 > file_len 131\n"},
      {{"portal.dat", "0x12345678"}, "Error: File ID 12345678 not found in provider\n"},
      {{"portal.vra", "0x12345678"}, "Error: File ID 12345678 not found in provider\n"},
      {{"portal.vra", "0x06000001", "--namespace", "eor/cell"},
       "Error: File ID 06000001 not found in provider\n"},
      {{"portal.dat", "0x1G"}, "Error: invalid digit found in string\n"},
      {{"nothing", "0x1G"}, "Error: Could not open provider for \"nothing\". Expected .vra or .dat\n"},
  };
  // Every case runs under both commands with "-o out". The absence of "out" afterwards shows that
  // each failure came before any file was created.
  for (const char* command : {"export", "extract"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args{command};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"-o", "out"});
      auto r = run(args);
      // The trace names the command and the archive, which is c.args[1]'s neighbour in the
      // message, so a failing case can be told apart across both loops.
      SCOPED_TRACE(command + (" " + c.args[1]));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_FALSE(exists("out"));
    }
  }
}

TEST_F(FileCommandsTest, FailedWriteReportsTheSystemErrorAlone) {
  DatBuilder::portal()
      .add(0x01000001, "model")
      .add(0x06000001, texture(500, "jpeg"))
      .add(0x06000002, texture(20, "dds"))
      .add(0x06000003, "short")
      .add(0x0A000001, sound("samples"))
      .add(0x0E00000E, "table")
      .write(path("portal.dat"));
  // Error 2 comes from writing under a directory that does not exist. The report is the system
  // message alone, with no path and no context.
  const std::string err = "Error: No such file or directory (os error 2)\n";
  const std::string missing = path("missing/out");
  // Lines that announce a raw write come first; the others follow a successful write.
  const struct {
    const char* command;
    const char* id;
    const char* out;
  } cases[] = {
      {"export", "0x06000001", ""},
      {"extract", "0x01000001",
       "Model 01000001 (GraphicsObject) exported as .bin (custom format)\n"},
      {"extract", "0x06000001", ""},
      {"extract", "0x06000002", "Texture 06000002 is not a JPEG (Format 20), exporting as .bin\n"},
      {"extract", "0x06000003",
       "Texture 06000003 is too short for a texture header (5 bytes), exporting as .bin\n"},
      {"extract", "0x0A000001", ""},
      {"extract", "0x0E00000E", "No extraction specialist for type 0E, exporting raw .bin\n"},
  };
  {
    dat::VraWriter writer;
    writer.compress = false;
    ASSERT_TRUE(writer.add("eor/portal", 0x06000001, 6, testing::byte_vector("stored as is")));
    ASSERT_TRUE(std::move(writer).write(path("portal.vra")));
  }
  // The same write failure is checked for a VRA entry stored as is, before the DAT cases.
  auto packed = run({"export", "portal.vra", "0x06000001", "-o", missing});
  EXPECT_EQ(packed.status, 1);
  EXPECT_EQ(packed.out, "");
  EXPECT_EQ(packed.err, err);
  for (const auto& c : cases) {
    auto r = run({c.command, "portal.dat", c.id, "-o", missing});
    SCOPED_TRACE(std::string(c.command) + " " + c.id);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, err);
  }
  // The tool never creates the missing parent directory, whatever the command or type.
  EXPECT_FALSE(exists("missing"));
}

TEST_F(FileCommandsTest, ExtractWritesEachTypeInItsForm) {
  std::string picture;
  // 976 bytes stepping by 7 differ from their neighbours, so a shifted or truncated copy would not
  // match.
  for (int i = 0; i < 976; ++i) picture += static_cast<char>(i * 7);
  std::string samples;
  for (int i = 0; i < 100; ++i) samples += static_cast<char>(128 + i);
  // The WAV of a 130-byte sound record: 44 header bytes, then its 100 samples.
  std::string wav = "RIFF";
  // 136 is the RIFF size: the whole 144-byte file less the 8 bytes of the "RIFF" tag and this size
  // field.
  append_u32(wav, 136);
  wav += "WAVEfmt ";
  append_u32(wav, 16);
  wav += kWaveFormat + "data";
  append_u32(wav, 100);
  wav += samples;
  ASSERT_EQ(wav.size(), 144u);
  // The WAV for a sound with no samples keeps the first 40 bytes, through the "data" tag. It sets
  // the RIFF size to 36 (44 − 8) and appends a zero data size.
  std::string empty_wav = wav.substr(0, 40);
  put_u32(empty_wav, 4, 36);
  append_u32(empty_wav, 0);

  const struct {
    std::uint32_t id;
    std::string record;
    const char* output;  // null: the default name
    std::string out;
    const char* written;
    std::string content;
  } cases[] = {
      {0x06000001, texture(500, picture), nullptr,
       "Extracted JPEG texture 06000001 to \"06000001.jpg\"\n", "06000001.jpg", picture},
      {0x06000002, texture(20, picture), nullptr,
       "Texture 06000002 is not a JPEG (Format 20), exporting as .bin\n", "06000002.bin",
       texture(20, picture)},
      {0x06000003, texture(500, picture), "picture",
       "Extracted JPEG texture 06000003 to \"picture\"\n", "picture", picture},
      {0x0A000001, sound(samples), nullptr, "Extracted WAV audio 0A000001 to \"0A000001.wav\"\n",
       "0A000001.wav", wav},
      {0x0A000002, sound(samples), "a b.wav", "Extracted WAV audio 0A000002 to \"a b.wav\"\n",
       "a b.wav", wav},
      {0x01000001, "model bytes", nullptr,
       "Model 01000001 (GraphicsObject) exported as .bin (custom format)\n", "01000001.bin",
       "model bytes"},
      {0x0E00000E, "table bytes", nullptr,
       "No extraction specialist for type 0E, exporting raw .bin\n", "0E00000E.bin",
       "table bytes"},
      {0xFF000001, "high", "high.out", "No extraction specialist for type FF, exporting raw .bin\n",
       "high.out", "high"},
      // Records too short for their specialist are written as they are.
      {0x06000010, texture(500, "").substr(0, 19), nullptr,
       "Texture 06000010 is too short for a texture header (19 bytes), exporting as .bin\n",
       "06000010.bin", texture(500, "").substr(0, 19)},
      {0x06000011, texture(500, "").substr(0, 23), nullptr,
       "Texture 06000011 is too short for a texture header (23 bytes), exporting as .bin\n",
       "06000011.bin", texture(500, "").substr(0, 23)},
      {0x06000012, "", nullptr,
       "Texture 06000012 is too short for a texture header (0 bytes), exporting as .bin\n",
       "06000012.bin", ""},
      {0x06000013, texture(20, "").substr(0, 20), nullptr,
       "Texture 06000013 is not a JPEG (Format 20), exporting as .bin\n", "06000013.bin",
       texture(20, "").substr(0, 20)},
      {0x06000014, texture(500, ""), nullptr,
       "Extracted JPEG texture 06000014 to \"06000014.jpg\"\n", "06000014.jpg", ""},
      {0x0A000010, sound("").substr(0, 29), nullptr,
       "Sound 0A000010 is too short for a sound header (29 bytes), exporting as .bin\n",
       "0A000010.bin", sound("").substr(0, 29)},
      {0x0A000011, sound(""), nullptr, "Extracted WAV audio 0A000011 to \"0A000011.wav\"\n",
       "0A000011.wav", empty_wav},
  };
  // All records go into one archive before any run, so every case reads its entry back from the
  // same file.
  DatBuilder builder = DatBuilder::portal();
  for (const auto& c : cases) builder.add(c.id, c.record);
  builder.write(path("portal.dat"));

  for (const auto& c : cases) {
    std::vector<std::string> args{"extract", "portal.dat", fmt::format("0x{:08X}", c.id)};
    // Only cases with an output name pass -o. The rest check the default name, whose extension
    // (.jpg, .wav or .bin) follows the outcome.
    if (c.output) args.insert(args.end(), {"-o", c.output});
    auto r = run(args);
    SCOPED_TRACE(c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    // The bytes are read back from the name each case expects, so a wrong default name fails here
    // as a missing or empty file.
    EXPECT_EQ(read_file(dir_ / c.written), c.content);
  }
}

}  // namespace
}  // namespace vandrel::tools
