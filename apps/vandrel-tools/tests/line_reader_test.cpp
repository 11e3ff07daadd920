/*
 * Tests LineReader, which reads lines from a file descriptor. next() returns an error on a failed
 * read, an empty optional at end of input, or a line. Lines are split at '\n', and a '\r' is
 * dropped only when it directly precedes that newline. Lines longer than one read come back whole.
 * An optional length limit cuts long lines and flags each cut through truncated().
 */
#include "io/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

std::vector<std::string> all_lines(const std::string& content) {
  testing::TempDir dir;
  testing::write_file(dir / "in", content);
  const int fd = ::open((dir / "in").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  LineReader reader(fd);
  std::vector<std::string> lines;
  // The loop stops on an error or at end of input. An error also fails the EXPECT, so a read
  // failure cannot pass silently as a short result.
  for (;;) {
    auto line = reader.next();
    EXPECT_TRUE(line);
    if (!line || !*line) break;
    lines.emplace_back(**line);
  }
  ::close(fd);
  return lines;
}

TEST(LineReader, SplitsAtNewlinesAndDropsCarriageReturns) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(all_lines(""), Lines{});
  EXPECT_EQ(all_lines("\n"), Lines{""});
  // The final " last \r" has no newline after it, so its '\r' stays.
  EXPECT_EQ(all_lines("a\r\nb\n\n last \r"), (Lines{"a", "b", "", " last \r"}));
  // Only the one '\r' before the newline is dropped, leaving "a\r".
  EXPECT_EQ(all_lines("a\r\r\n"), Lines{"a\r"});
  // Lines longer than one read of the input.
  const std::string long_line(200'000, 'x');
  EXPECT_EQ(all_lines(long_line + "\n" + long_line), (Lines{long_line, long_line}));
}

TEST(LineReader, ReadFailuresAreReported) {
  testing::TempDir dir;
  // Opening a directory succeeds, but reading from it fails with EISDIR, which next() must return
  // as an error.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  auto line = reader.next();
  ::close(fd);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().text(), "Is a directory (os error 21)");
}

TEST(LineReader, LinesOverTheLimitComeBackCutAndMarked) {
  testing::TempDir dir;
  // Over the limit within one read, across reads, and as the last line.
  const std::string big(200'000, 'y');
  testing::write_file(dir / "in", "abcdefgh\nxy\r\n" + big + "\nabcd\n" + big);
  const int fd = ::open((dir / "in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // With a limit of 4, "abcdefgh" comes back as "abcd" and is marked, and the rest of that line is
  // skipped. The next line "xy" is unmarked, and the unterminated last line is cut as well.
  LineReader reader(fd, 4);
  const std::pair<std::string, bool> expected[] = {
      {"abcd", true}, {"xy", false}, {"yyyy", true}, {"abcd", false}, {"yyyy", true}};
  for (const auto& [text, truncated] : expected) {
    auto line = reader.next();
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, text);
    EXPECT_EQ(reader.truncated(), truncated) << text;
  }
  auto end = reader.next();
  EXPECT_TRUE(end && !*end);
  ::close(fd);
}

}  // namespace
}  // namespace vandrel::tools
