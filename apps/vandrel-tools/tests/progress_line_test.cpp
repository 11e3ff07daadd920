/*
 * Checks two things. format_progress turns a ProgressState into the one-line text with counts,
 * decimal sizes, rate and time left. ProgressLine draws that line only on a terminal, at a limited
 * rate, over the same screen line, and erases it when asked or when destroyed. The terminal cases
 * run on a pseudo-terminal whose master side is read back after the line is gone, so the exact
 * escape sequences can be counted. The last case shows a StandardOutput writer on the same
 * terminal clearing the drawn line before its own text.
 */
#include "io/progress_line.hpp"
#include "io/standard_output.hpp"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace vandrel::tools {
namespace {

TEST(ProgressLineTest, FormatsCountsSizesRateAndTimeLeft) {
  struct Case {
    ProgressState state;
    std::string expected;
  };
  // Each state gives files done, files in all, bytes done, bytes in all, elapsed seconds and an
  // optional unit word. Worked case: 12,345,678 B in 2.0 s is 6.17 MB/s, and the 1,007,654,322 B
  // still to go take about 163 s, shown as 2:43. The 4 GB case leaves 3,999,999 s, so hours are
  // not capped: 1111:06:39. No rate appears at 0.4 s or 0.1 s, but one does at 0.5 s.
  const Case cases[] = {
      {{0, 100000, 0, 1'020'000'000, 0.0}, "0/100000 files, 0 B of 1.02 GB"},
      // Too early for a rate.
      {{3, 10, 999, 5000, 0.4}, "3/10 files, 999 B of 5.00 kB"},
      {{1234, 100000, 12'345'678, 1'020'000'000, 2.0},
       "1234/100000 files, 12.3 MB of 1.02 GB, 6.17 MB/s, 2:43 left"},
      {{5, 5, 999'960, 999'960, 1.0}, "5/5 files, 1.00 MB of 1.00 MB, 1.00 MB/s, 0:00 left"},
      {{1, 2, 1000, 4'000'000'000, 1.0},
       "1/2 files, 1.00 kB of 4.00 GB, 1.00 kB/s, 1111:06:39 left"},
      {{7, 9, 150'000, 200'000, 0.5}, "7/9 files, 150 kB of 200 kB, 300 kB/s, 0:00 left"},
      {{2, 9, 10, 20, 0.1, "landblocks"}, "2/9 landblocks, 10 B of 20 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_progress(c.state), c.expected);
}

// Everything readable from a non-blocking descriptor right now.
std::string drain(int fd) {
  std::string out;
  char buffer[512];
  // The loop stops on end of file (0) and also on -1, which a non-blocking descriptor returns once
  // it is empty, so the call never waits.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

TEST(ProgressLineTest, SilentWhenNotATerminal) {
  int fds[2];
  // The pipe is made non-blocking so that drain returns an empty string instead of blocking when
  // nothing was written.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    ProgressLine line(10, 1000, fds[1]);
    EXPECT_FALSE(line.enabled());
    // A time far past any throttle, so that silence can only come from the target not being a
    // terminal.
    const auto later = ProgressLine::Clock::now() + std::chrono::seconds(5);
    line.update(5, 500, later);
    line.update(6, 600);
    line.erase();
  }
  EXPECT_EQ(drain(fds[0]), "");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ProgressLineTest, OnATerminalRedrawsInPlaceAtMostFourTimesASecondAndErases) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  {
    ProgressLine line(10, 1000, slave);
    ASSERT_TRUE(line.enabled());
    line.erase();  // nothing drawn: nothing written
    const auto t0 = ProgressLine::Clock::now();
    // Draws at 300 and 600 ms pass, while 400 ms is only 100 ms after the draw before it and is
    // dropped. This makes 2/10 and 4/10 the only numbered lines in the output.
    line.update(1, 100, t0);  // too soon after the start
    line.update(2, 200, t0 + std::chrono::milliseconds(300));
    line.update(3, 300, t0 + std::chrono::milliseconds(400));  // too soon after the last draw
    line.update(4, 400, t0 + std::chrono::milliseconds(600));
    line.erase();
    // The second erase follows an erase with nothing drawn in between, so, as at 526, it writes
    // nothing. The five clears are two draws, one erase, the draw at 1000 ms and the destructor's
    // erase.
    line.erase();
    line.update(5, 500, t0 + std::chrono::milliseconds(1000));
  }  // the destructor erases
  const std::string out = drain(master);
  EXPECT_EQ(out.find("1/10"), std::string::npos);
  EXPECT_EQ(out.find("3/10"), std::string::npos);
  const std::string clear = "\r\x1b[K";
  EXPECT_EQ(out.substr(0, clear.size() + 4), clear + "2/10");
  EXPECT_NE(out.find(clear + "4/10 files"), std::string::npos);
  // Each draw, the erase, the draw, and the final erase.
  const auto ends_with_erase = out.size() >= clear.size() &&
                               out.compare(out.size() - clear.size(), clear.size(), clear) == 0;
  EXPECT_TRUE(ends_with_erase);
  std::size_t clears = 0;
  for (auto at = out.find(clear); at != std::string::npos; at = out.find(clear, at + 1)) ++clears;
  EXPECT_EQ(clears, 5u);
  ::close(master);
  ::close(slave);
}

TEST(ProgressLineTest, TheWritersOfStandardOutputOnATerminalEraseTheDrawnLine) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  {
    // A StandardOutput in line mode and a ProgressLine share one terminal descriptor.
    StandardOutput out(slave, /*line_mode=*/true);
    ProgressLine line(10, 1000, slave);
    const auto t0 = ProgressLine::Clock::now();
    line.update(2, 200, t0 + std::chrono::milliseconds(300));
    out.write("a report line\n");
    line.update(3, 300, t0 + std::chrono::milliseconds(600));
  }
  const std::string out = drain(master);
  const std::string clear = "\r\x1b[K";
  // The line is cleared before the report line, which lands on a line of its
  // own; then the line is drawn again below it.
  const auto report = out.find("a report line");
  ASSERT_NE(report, std::string::npos);
  // The clear sits directly before the report text, so the report starts at column 0 of an empty
  // line.
  EXPECT_EQ(out.rfind(clear, report), report - clear.size());
  EXPECT_NE(out.find(clear + "3/10", report), std::string::npos);
}

}  // namespace
}  // namespace vandrel::tools
