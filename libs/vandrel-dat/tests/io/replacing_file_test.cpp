/*
 * Tests ReplacingFile, which writes into a temporary file in the target's directory and puts it in
 * the target's place only on commit. The first test shows that a symlink at the target is replaced
 * by a regular file rather than followed, leaving the link's destination unchanged. The second
 * shows that dropping an uncommitted file removes the temporary and keeps the old target, and that
 * create reports the OS error when the directory does not exist.
 */
#include "vandrel/dat/io/replacing_file.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

// Sorted, so comparisons do not depend on the directory iteration order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(ReplacingFileTest, TheTargetChangesOnlyAtCommitAndALinkThereIsReplacedNotFollowed) {
  testing::TempDir dir;
  testing::write_file(dir / "elsewhere", "keep");
  std::filesystem::create_symlink("elsewhere", dir / "out");
  auto file = ReplacingFile::create(dir / "out");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->file().write_all_at(bytes_of("new"), 0));
  EXPECT_EQ(testing::read_file(dir / "out"), "keep");
  // The three entries are elsewhere, the link named out, and the temporary file holding the
  // uncommitted bytes.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);  // and the temporary file
  ASSERT_TRUE(file->commit());
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out"));
  EXPECT_EQ(testing::read_file(dir / "out"), "new");
  EXPECT_EQ(testing::read_file(dir / "elsewhere"), "keep");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "out"}));
}

TEST(ReplacingFileTest, DroppedUncommittedItLeavesNothingAndTheTargetAsItWas) {
  testing::TempDir dir;
  testing::write_file(dir / "out", "old");
  {
    auto file = ReplacingFile::create(dir / "out");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->file().write_all_at(bytes_of("new"), 0));
    // The drop happens through a moved-to object. Both it and the moved-from original are
    // destroyed at the closing brace, and afterwards only the original target remains.
    ReplacingFile moved = std::move(*file);
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out"}));
  EXPECT_EQ(testing::read_file(dir / "out"), "old");

  auto missing = ReplacingFile::create(dir / "no-such-dir" / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vandrel::dat
