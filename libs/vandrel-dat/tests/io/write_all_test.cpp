/*
 * Tests write_all_with, which keeps calling a writer until every byte is taken, and the
 * descriptor-based write_all and write_all_at. Script replays a list of results and records what
 * it was handed and how often it was called. This lets each case check the bytes taken, the call
 * count and the errno reported.
 */
#include "vandrel/dat/io/write_all.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vandrel::dat {
namespace {

// A writer that plays back scripted results: a count taken (capped at what
// is left) or, when negative, a failure with that errno.
struct Script {
  std::vector<int> results;
  std::string taken;
  std::size_t calls = 0;

  // Each call receives the unwritten rest and the count already written. The check that done
  // equals the bytes taken so far confirms the loop keeps the two in step. Once the list is used
  // up, a call takes up to 1 << 20 bytes, which here is all that is left.
  ssize_t operator()(std::span<const std::byte> rest, std::uint64_t done) {
    EXPECT_EQ(done, taken.size());
    const int result = calls < results.size() ? results[calls] : 1 << 20;
    ++calls;
    if (result < 0) {
      errno = -result;
      return -1;
    }
    // A count larger than the rest is capped, so taken never grows past the input.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(result), rest.size());
    taken.append(reinterpret_cast<const char*>(rest.data()), n);
    return static_cast<ssize_t>(n);
  }
};

TEST(WriteAllTest, RepeatsShortAndInterruptedWritesAndFailsAWriteOfNothing) {
  const std::string text = "0123456789";
  // Worked cases: for "short writes", 3+3+3 takes nine bytes and a fourth call takes the last one.
  // For "interrupted", both EINTRs are retried, with 4 and then the remaining 6 bytes taken over
  // four calls. A write that takes nothing ends the loop with EIO.
  const struct {
    const char* name;
    std::vector<int> results;
    std::string taken;
    int error;  // 0: success
    std::size_t calls;
  } cases[] = {
      {"whole at once", {}, text, 0, 1},
      {"short writes", {3, 3, 3}, text, 0, 4},
      {"interrupted", {-EINTR, 4, -EINTR}, text, 0, 4},
      {"nothing taken", {4, 0}, "0123", EIO, 2},
      {"nothing taken at first", {0}, "", EIO, 1},
      {"a failure", {2, -ENOSPC}, "01", ENOSPC, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{c.results, {}, 0};
    auto written = write_all_with(std::as_bytes(std::span(text.data(), text.size())),
                                  std::ref(script));
    EXPECT_EQ(written.has_value(), c.error == 0);
    if (!written) {
      EXPECT_EQ(written.error().code(), c.error);
    }
    EXPECT_EQ(script.taken, c.taken);
    EXPECT_EQ(script.calls, c.calls);
  }
}

TEST(WriteAllTest, WritesThroughAPipeAndAtAnOffset) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(write_all(fds[1], std::string_view("through")));
  char back[8] = {};
  // read returns the 7 bytes written, and the zeroed eighth byte ends the string for EXPECT_STREQ.
  EXPECT_EQ(::read(fds[0], back, sizeof back), 7);
  EXPECT_STREQ(back, "through");
  // A pipe takes no positioned write.
  auto at = write_all_at(fds[1], std::as_bytes(std::span("x", 1)), 4);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().code(), ESPIPE);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vandrel::dat
