/*
 * Checks verify_archive and check_vra_index on crafted archive images. verify_image writes an
 * image to a temporary file, runs the verifier, and gathers each problem as a "where: what" line
 * next to the summary. Each kind of index damage, applied to a small sound image, must yield its
 * exact lines while verification itself still succeeds. Further tests compare one thread with
 * three over damaged compressed frames, restrict checking to one namespace, and run the index
 * checks alone over a range of entries.
 */
#include "vandrel/dat/vra/verify_vra.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vandrel/dat/vra/vra_format.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::dat {
namespace {

using testing::RawEntry;
using testing::RawSpan;
using testing::VraImage;

struct Found {
  std::vector<std::string> lines;  // "{where}: {what}"
  DatResult<VerifySummary> summary;
};

// Problems go to the callback rather than the result; the summary is an error only when
// verification cannot go on, as for a missing namespace.
Found verify_image(const std::string& image, VerifyOptions options = {}) {
  testing::TempDir dir;
  testing::write_file(dir / "a.vra", image);
  // Starts from an empty summary, which verify_archive's result then replaces.
  Found found{{}, VerifySummary{}};
  found.summary = verify_archive(dir / "a.vra", options,
                                 {.progress = {}, .problem = [&](std::string_view where, std::string_view what) {
                                   found.lines.push_back(fmt::format("{}: {}", where, what));
                                 }});
  return found;
}

// Two uncompressed entries of 4 bytes each at 24 and 28, labels "a".
VraImage sound() {
  VraImage image;
  image.data = "abcdwxyz";
  image.spans = {{"a", 0, 2}};
  // Label a, file ids 1 and 2, offsets 24 and 28, size and stored size 4, no flags: together they
  // fill the data region 24..32 with no gap.
  image.entries = {{"a", 1, 0, 24, 4, 4, 0}, {"a", 2, 0, 28, 4, 4, 0}};
  return image;
}

struct Damage {
  const char* name;
  void (*damage)(VraImage&);
  std::vector<std::string> lines;
};

// Each damage edits a fresh sound() image and lists the exact problem lines in report order; the
// sound case lists none.
const Damage kDamages[] = {
    {"sound", [](VraImage&) {}, {}},
    {"not a label",
     [](VraImage& v) { v.entries[1] = {"", 2, 0, 28, 4, 4, 0}; },
     {"00000002: the namespace field is not a valid label",
      "00000002: is out of index order (after a:00000001)"}},
    {"label of another span",
     [](VraImage& v) { v.spans = {{"a", 0, 1}, {"b", 1, 1}}; },
     {"a:00000002: lies in the span of namespace b"}},
    {"twice",
     [](VraImage& v) { v.entries[1].file_id = 1; },
     {"a:00000001: occurs twice in the index"}},
    {"out of order",
     [](VraImage& v) { v.entries[0].file_id = 3; },
     {"a:00000002: is out of index order (after a:00000003)"}},
    {"unknown flags",
     [](VraImage& v) { v.entries[0].flags = 0x84; },
     {"a:00000001: unknown flag bits 0x80"}},
    {"outside the data region",
     [](VraImage& v) { v.entries[1].offset = 30; },
     {"a:00000002: data at 30..34 lies outside the data region 24..32"}},
    {"stored size of an uncompressed entry",
     [](VraImage& v) { v.entries[1].comp_size = 3; },
     {"a:00000002: stored size 3 differs from size 4 of an uncompressed entry"}},
    {"overlap",
     [](VraImage& v) { v.entries[1].offset = 26; },
     {"a:00000002: data overlaps that of a:00000001"}},
};

TEST(VerifyVraTest, EveryIndexCheckReportsItsText) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    VraImage image = sound();
    d.damage(image);
    const Found found = verify_image(image.build());
    ASSERT_TRUE(found.summary) << found.summary.error().message();
    EXPECT_EQ(found.lines, d.lines);
    // Damaged entries still count as checked, and problems equals the number of lines.
    EXPECT_EQ(found.summary->entries, 2u);
    EXPECT_EQ(found.summary->problems, d.lines.size());
  }
}

TEST(VerifyVraTest, CompressedEntriesAreExpandedAlikeOnOneThreadOrThree) {
  std::vector<testing::CraftedEntry> entries;
  for (std::uint32_t id = 1; id <= 40; ++id) {
    const std::string content(100 + id, static_cast<char>('a' + id % 26));
    std::string frame = testing::zstd_frame(content);
    // Flipping bits in the last byte damages ids 7, 14, 21, 28 and 35, which gives the five
    // problems counted below.
    if (id % 7 == 0) frame.back() ^= 0x5A;  // damaged frames
    entries.push_back({"n", id, 0, frame, kVraFlagCompressed, static_cast<std::uint32_t>(content.size())});
  }
  const std::string image = testing::crafted_vra(entries);
  const Found one = verify_image(image, {.namespace_label = std::nullopt, .threads = 1});
  const Found three = verify_image(image, {.namespace_label = std::nullopt, .threads = 3});
  ASSERT_TRUE(one.summary && three.summary);
  // The lines must match in order, so threads cannot reorder reports; the first comes from id 7,
  // the lowest damaged id.
  EXPECT_EQ(one.lines, three.lines);
  EXPECT_EQ(one.summary->problems, 5u);
  EXPECT_TRUE(one.lines.front().starts_with("n:00000007: ")) << one.lines.front();
}

TEST(VerifyVraTest, ANamespaceAloneOrAnErrorWhenItIsNotThere) {
  VraImage image = sound();
  // Moves entry 2 into its own namespace b, so that filtering has something to leave out.
  image.spans = {{"a", 0, 1}, {"b", 1, 1}};
  image.entries[1] = {"b", 2, 0, 28, 4, 4, 0};
  const std::string built = image.build();
  // With label b, only the one entry in span b is checked.
  const Found b = verify_image(built, {.namespace_label = "b", .threads = 0});
  ASSERT_TRUE(b.summary);
  EXPECT_EQ(b.summary->entries, 1u);
  // A label with no span fails the whole call with NamespaceNotFound instead of being reported as
  // a problem.
  const Found c = verify_image(built, {.namespace_label = "c", .threads = 0});
  ASSERT_FALSE(c.summary);
  EXPECT_EQ(c.summary.error().kind(), DatErrorKind::NamespaceNotFound);
  EXPECT_EQ(c.summary.error().message(), "Namespace c is not in the archive");
}

TEST(VerifyVraTest, TheIndexChecksAloneOverAListedRange) {
  VraImage image = sound();
  // 0x40 is an unknown bit on entry 0, the image's only problem.
  image.entries[0].flags = 0x40;
  testing::TempDir dir;
  testing::write_file(dir / "a.vra", image.build());
  auto archive = Archive::open(dir / "a.vra");
  ASSERT_TRUE(archive);
  auto list = list_entries(*archive);
  ASSERT_TRUE(list);
  // Each problem pairs the entry's position in the list with its text, without the "where" prefix
  // that verify_archive adds.
  const VraIndexCheck whole = check_vra_index(*archive->vra(), *list, 0, 2);
  ASSERT_EQ(whole.problems.size(), 1u);
  EXPECT_EQ(whole.problems[0].first, 0u);
  EXPECT_EQ(whole.problems[0].second, "unknown flag bits 0x40");
  // Starting the range at 1 leaves out entry 0 and its problem.
  EXPECT_TRUE(check_vra_index(*archive->vra(), *list, 1, 2).problems.empty());
}

}  // namespace
}  // namespace vandrel::dat
