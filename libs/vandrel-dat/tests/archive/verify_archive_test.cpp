/*
 * Runs verify_archive over small portal archives built with DatBuilder and checks the problem
 * lines it reports, its summary counts, and its refusal of a path that holds no archive. The
 * verify helper gathers each reported problem as a "where: what" line, and on every progress call
 * asserts that done never falls and never passes total. Each damage case is verified with one
 * thread and again with three, and both must give the same lines in the same order.
 */
#include "vandrel/dat/archive/verify_archive.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using testing::DatBuilder;

struct Found {
  std::vector<std::string> lines;
  DatResult<VerifySummary> summary;
};

Found verify(const std::filesystem::path& path, unsigned threads = 1) {
  // The summary starts as an empty success and is replaced by verify_archive's result.
  Found found{{}, VerifySummary{}};
  std::uint64_t last_done = 0;
  // No namespace label, so the whole archive is verified.
  found.summary = verify_archive(path, {.namespace_label = std::nullopt, .threads = threads},
                                 {.progress = [&](const Progress& p) {
                                    EXPECT_GE(p.done, last_done);
                                    EXPECT_LE(p.done, p.total);
                                    last_done = p.done;
                                  },
                                  .problem = [&](std::string_view where, std::string_view what) {
                                    found.lines.push_back(fmt::format("{}: {}", where, what));
                                  }});
  return found;
}

struct DamageCase {
  const char* name;
  std::string stored;  // entry 0x06000002's stored bytes, flagged compressed
  std::vector<std::string> lines;
};

TEST(VerifyArchiveTest, DatCompressedEntriesAreExpandedAndTheirProblemsNamed) {
  std::string short_declared = testing::lzss_compress("abcdefgh");
  // Overwrites the stream's leading declared-length word with 12 while its content still expands
  // to only 8 bytes.
  testing::put_u32(short_declared, 0, 12);
  const DamageCase cases[] = {
      {"sound", testing::lzss_compress("abcabcabcabc"), {}},
      {"declared longer than it expands", short_declared,
       {"06000002: compressed content expands to 8 bytes, not its declared 12"}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    // Entry 0x06000001 is stored plainly; 0x06000002 takes the case's stored bytes with the
    // compressed flag set.
    DatBuilder::portal().add(0x06000001, "plain").add_raw(0x06000002, c.stored, 1).write(dir / "p.dat");
    const Found one = verify(dir / "p.dat", 1);
    const Found three = verify(dir / "p.dat", 3);
    ASSERT_TRUE(one.summary && three.summary);
    EXPECT_EQ(one.lines, c.lines);
    EXPECT_EQ(three.lines, c.lines);
    EXPECT_EQ(one.summary->entries, 2u);
    // Both entries are counted whatever their state, and each problem line counts as one problem.
    EXPECT_EQ(one.summary->problems, c.lines.size());
  }
}

TEST(VerifyArchiveTest, APathThatNamesNoArchiveIsAnError) {
  testing::TempDir dir;
  // A path with no file at all fails as NotAnArchive before any problem is reported.
  const Found found = verify(dir / "nothing");
  ASSERT_FALSE(found.summary);
  EXPECT_EQ(found.summary.error().kind(), DatErrorKind::NotAnArchive);
  EXPECT_TRUE(found.lines.empty());
}

}  // namespace
}  // namespace vandrel::dat
