/*
 * Checks how Archive::open picks a reader and how lookups behave once it has one. The extension
 * chooses DAT or VRA in any letter case. A path with no usable extension is probed for siblings by
 * replacing the extension, and a VRA sibling wins over a DAT one. Paths that are not regular files
 * are refused. Further tests cover namespace rules for lookups and the export name built from an
 * entry's label and id. Each fixture test writes its archives into its own TempDir, and the
 * write_vra and export_name_of helpers sit on VraWriter and on get_vra_entry with export_name.
 */
#include "vandrel/dat/archive/archive.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

// Turns text into the byte vector type that archive reads return, so contents compare directly.
constexpr auto bytes = [](std::string_view s) { return testing::byte_vector(s); };

using testing::DatBuilder;

// A VRA archive holding the given (label, id, content) files.
void write_vra(const std::filesystem::path& path,
               std::vector<std::tuple<std::string, std::uint32_t, std::string>> files) {
  VraWriter writer;
  // Every file gets type code 6. A failed ASSERT here returns only from this helper, not from the
  // calling test.
  for (const auto& [label, id, content] : files) ASSERT_TRUE(writer.add(label, id, 6, bytes(content)));
  // write consumes the writer, hence the move.
  ASSERT_TRUE(std::move(writer).write(path));
}

// The name export gives an entry found by namespace and id; the plain name
// when it is not found.
std::string export_name_of(const Archive& archive, const NamespaceChoice& ns, std::uint32_t id) {
  auto entry = archive.get_vra_entry(ns, id);
  // A failed lookup and a missing entry both pass null, so export_name falls back to the plain id
  // name.
  return Archive::export_name(id, entry && *entry ? &**entry : nullptr);
}

class ArchiveTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(ArchiveTest, ExtensionSelectsTheReaderInAnyCase) {
  // All three spellings must give the DAT reader, so the extension match ignores case.
  for (const char* name : {"portal.DAT", "portal.Dat", "portal.dat"}) {
    DatBuilder::portal().add(0x06000001, "abc").write(dir_ / name);
    auto archive = Archive::open(dir_ / name);
    ASSERT_TRUE(archive) << name;
    EXPECT_EQ(archive->kind_text(), "DAT");
  }
}

TEST_F(ArchiveTest, ProbesForASiblingByReplacingTheExtension) {
  DatBuilder::portal().add(0x06000001, "abc").write(dir_ / "client_portal.dat");
  DatBuilder::portal().add(0x06000002, "def").write(dir_ / "data.dat");
  testing::write_file(dir_ / "data.bin", "never read");
  // "client_portal" has no extension, so its .dat sibling opens. "data.bin" has its extension
  // replaced, so data.dat opens and the text in data.bin is never parsed.
  for (const char* name : {"client_portal", "data.bin"}) {
    auto archive = Archive::open(dir_ / name);
    ASSERT_TRUE(archive) << name;
    EXPECT_EQ(archive->kind_text(), "DAT");
  }
}

TEST_F(ArchiveTest, UnopenablePaths) {
  // A .dat path that does not exist carries the OS error text into the message.
  auto missing = Archive::open(dir_ / "x.dat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to open file at " + (dir_ / "x.dat").string() +
                                           ": No such file or directory (os error 2)");
  // With no extension and no sibling on disk, the error is NotAnArchive.
  auto none = Archive::open("x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Could not open provider for \"x\". Expected .vra or .dat");
  EXPECT_EQ(none.error().kind(), DatErrorKind::NotAnArchive);
  // The quote and the newline in the path come out escaped inside the quoted name.
  auto quoted = Archive::open("a\"b\n.txt");
  EXPECT_EQ(quoted.error().message(),
            "Could not open provider for \"a\\\"b\\n.txt\". Expected .vra or .dat");
}

TEST_F(ArchiveTest, DatIgnoresTheNamespace) {
  DatBuilder::cell().add(0xA9B4FFFF, "terrain").write(dir_ / "cell.dat");
  auto archive = Archive::open(dir_ / "cell.dat");
  ASSERT_TRUE(archive);
  // The DAT reader ignores the namespace, so the plain and the named lookups must return the same
  // bytes.
  auto plain = archive->get_file_in_namespace(std::nullopt, 0xA9B4FFFF);
  auto named = archive->get_file_in_namespace("eor/cell", 0xA9B4FFFF);
  ASSERT_TRUE(plain && named);
  EXPECT_EQ(*plain, *named);
}

TEST_F(ArchiveTest, VraExtensionAndSiblingsWin) {
  write_vra(dir_ / "pack.VRA", {{"eor/portal", 1, "vra"}});
  auto upper = Archive::open(dir_ / "pack.VRA");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->kind_text(), "VRA");

  // Both siblings exist here; the probe takes the VRA one, as the returned content shows.
  write_vra(dir_ / "client_portal.vra", {{"eor/portal", 1, "from vra"}});
  DatBuilder::portal().add(1, "from dat").write(dir_ / "client_portal.dat");
  auto probed = Archive::open(dir_ / "client_portal");
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->kind_text(), "VRA");
  EXPECT_EQ(*probed->get_file_in_namespace(std::nullopt, 1), bytes("from vra"));

  // A sibling that exists but does not open is the error; the next is not tried.
  testing::write_file(dir_ / "broken.vra", "not an archive");
  // broken.dat is valid, yet the open still fails with broken.vra's read error.
  DatBuilder::portal().add(1, "fine").write(dir_ / "broken.dat");
  auto broken = Archive::open(dir_ / "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "IO error: failed to fill whole buffer");
}

TEST_F(ArchiveTest, VraLookupsWithAndWithoutNamespace) {
  write_vra(dir_ / "multi.vra", {{"eor/portal", 0x0600127D, "portal"},
                                  {"eor/cell", 0x0600127D, "cell"}});
  write_vra(dir_ / "single.vra", {{"eor/cell", 0x0600127D, "only"}});
  auto multi = Archive::open(dir_ / "multi.vra");
  auto single = Archive::open(dir_ / "single.vra");
  ASSERT_TRUE(multi && single);

  EXPECT_EQ(*multi->get_file_in_namespace("eor/cell", 0x0600127D), bytes("cell"));
  // With no namespace chosen, an archive holding two namespaces cannot pick one.
  EXPECT_EQ(multi->get_file_in_namespace(std::nullopt, 0x0600127D).error().message(),
            "Other error: VRA v2 archive contains multiple namespaces; explicit namespace "
            "lookup is required");
  // An empty label is an error of its own, distinct from passing no namespace.
  EXPECT_EQ(multi->get_file_in_namespace("", 0x0600127D).error().message(),
            "Invalid namespace: namespace label cannot be empty");
  // The missing id is printed as eight hex digits.
  EXPECT_EQ(multi->get_file_in_namespace("eor/portal", 1).error().message(),
            "File ID 00000001 not found in provider");
  // With a single namespace present, choosing none resolves to it.
  EXPECT_EQ(*single->get_file_in_namespace(std::nullopt, 0x0600127D), bytes("only"));
  EXPECT_EQ((*single->get_vra_entry(std::nullopt, 0x0600127D))->file_id, 0x0600127Du);

  // The export name is the label with "/" turned to "_", then the id as eight uppercase hex
  // digits, then ".bin". For example, eor/cell and 0x0600127D give eor_cell_0600127D.bin.
  EXPECT_EQ(export_name_of(*single, std::nullopt, 0x0600127D), "eor_cell_0600127D.bin");
  EXPECT_EQ(export_name_of(*multi, "eor/portal", 0x0600127D), "eor_portal_0600127D.bin");
  // Here the lookup errs, because the namespace is ambiguous, and id 0x12 and the 40-character
  // label are not found. All three fall back to the bare id name.
  EXPECT_EQ(export_name_of(*multi, std::nullopt, 0x0600127D), "0600127D.bin");
  EXPECT_EQ(export_name_of(*single, std::nullopt, 0x12), "00000012.bin");
  EXPECT_EQ(export_name_of(*multi, std::string(40, 'x'), 0x0600127D), "0600127D.bin");
}

TEST_F(ArchiveTest, ExportNamesReplacePathSeparatorsInLabels) {
  write_vra(dir_ / "odd.vra", {{"a:b\\c/d", 0x0A000001, "x"}});
  auto archive = Archive::open(dir_ / "odd.vra");
  ASSERT_TRUE(archive);
  // ":", "\" and "/" are each replaced, so a:b\c/d becomes a_b_c_d.
  EXPECT_EQ(export_name_of(*archive, std::nullopt, 0x0A000001), "a_b_c_d_0A000001.bin");
}

// A FIFO, a directory and a bound Unix socket each carry an archive extension and must be refused
// before any read.
TEST(ArchiveRefusal, ArchivesThatAreNotRegularFilesAreRefusedAtOnce) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.vra").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir((dir / "folder.dat").c_str(), 0777), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket.dat").string();
  // The path and its terminating NUL must fit in sun_path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding creates the socket file at socket.dat.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A FIFO would block the open; probing finds the sibling and refuses it too.
  for (const char* name : {"fifo.vra", "fifo", "folder.dat", "socket.dat"}) {
    auto archive = Archive::open(dir / name);
    ASSERT_FALSE(archive) << name;
    // "fifo" is probed to fifo.vra, so the message names that sibling.
    const std::string opened = std::string(name) == "fifo" ? "fifo.vra" : name;
    EXPECT_EQ(archive.error().message(),
              "Could not open \"" + (dir / opened).string() + "\": not a regular file");
  }
  ::close(sock);
}

}  // namespace
}  // namespace vandrel::dat
