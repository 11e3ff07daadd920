/*
 * Covers Provider::open. An extension in any letter case picks the DAT reader. A path without a
 * usable archive extension is retried with .dat in its place. Unopenable paths give error messages
 * with the path quoted and the OS error attached. A DAT provider returns the same bytes whatever
 * namespace is asked for, and it names exports by id alone.
 */
#include "vandrel/tools/provider.hpp"

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

using testing::DatBuilder;

class ProviderTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(ProviderTest, ExtensionSelectsTheReaderInAnyCase) {
  for (const char* name : {"portal.DAT", "portal.Dat", "portal.dat"}) {
    // Every spelling is written into the same directory in turn, and each one must open as a DAT.
    DatBuilder::portal().add(0x06000001, "abc").write(dir_ / name);
    auto provider = Provider::open(dir_ / name);
    ASSERT_TRUE(provider) << name;
    EXPECT_EQ(provider->kind_text(), "DAT");
  }
}

TEST_F(ProviderTest, ProbesForASiblingByReplacingTheExtension) {
  DatBuilder::portal().add(0x06000001, "abc").write(dir_ / "client_portal.dat");
  DatBuilder::portal().add(0x06000002, "def").write(dir_ / "data.dat");
  testing::write_file(dir_ / "data.bin", "never read");
  // "client_portal" has no extension and "data.bin" has the wrong one. Both resolve to the .dat
  // sibling, and data.bin's contents, which are no archive, are never opened.
  for (const char* name : {"client_portal", "data.bin"}) {
    auto provider = Provider::open(dir_ / name);
    ASSERT_TRUE(provider) << name;
    EXPECT_EQ(provider->kind_text(), "DAT");
  }
}

TEST_F(ProviderTest, UnopenablePaths) {
  auto missing = Provider::open(dir_ / "x.dat");
  ASSERT_FALSE(missing);
  // A path that names a .dat but does not exist fails at the file open and carries the OS error
  // text, not the 'Expected .vra or .dat' message.
  EXPECT_EQ(missing.error().message(), "Failed to open file at " + (dir_ / "x.dat").string() +
                                           ": No such file or directory (os error 2)");
  auto none = Provider::open("x");
  ASSERT_FALSE(none);
  // render adds the "Error: " prefix and a trailing newline to the message.
  EXPECT_EQ(none.error().render(),
            "Error: Could not open provider for \"x\". Expected .vra or .dat\n");
  auto quoted = Provider::open("a\"b\n.txt");
  // The quote and the newline in the name come back escaped, so the message stays on one line.
  EXPECT_EQ(quoted.error().message(),
            "Could not open provider for \"a\\\"b\\n.txt\". Expected .vra or .dat");
}

TEST_F(ProviderTest, DatIgnoresTheNamespace) {
  DatBuilder::cell().add(0xA9B4FFFF, "terrain").write(dir_ / "cell.dat");
  auto provider = Provider::open(dir_ / "cell.dat");
  ASSERT_TRUE(provider);
  auto plain = provider->get_file_in_namespace(std::nullopt, 0xA9B4FFFF);
  auto named = provider->get_file_in_namespace("eor/cell", 0xA9B4FFFF);
  ASSERT_TRUE(plain && named);
  EXPECT_EQ(*plain, *named);
  // The name is the id as eight uppercase hex digits plus .bin, whatever namespace is passed.
  EXPECT_EQ(provider->default_export_name("eor/cell", 0x0600127D), "0600127D.bin");
}

}  // namespace
}  // namespace vandrel::tools
