#include "io/output_buffer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

// Everything written so far to the file behind the buffer.
class BufferFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  std::string written() const { return testing::read_file(dir_ / "out"); }

  testing::TempDir dir_;
  int fd_ = -1;
};

TEST_F(BufferFile, HoldsUpToEightKibibytesThenHandsThemOn) {
  OutputBuffer out(fd_);
  const std::string small(100, 'a'), rest(OutputBuffer::kCapacity - 100, 'b');
  ASSERT_TRUE(out.write(small));
  ASSERT_TRUE(out.write(rest));  // fills the buffer exactly
  EXPECT_EQ(written(), "");
  ASSERT_TRUE(out.write("c"));  // no room: the full buffer goes out first
  EXPECT_EQ(written(), small + rest);
  EXPECT_EQ(out.buffered(), 1u);
  const std::string big(OutputBuffer::kCapacity, 'd');
  ASSERT_TRUE(out.write(big));  // as large as the buffer: written straight through
  EXPECT_EQ(written(), small + rest + "c" + big);
  EXPECT_EQ(out.buffered(), 0u);
  ASSERT_TRUE(out.write("tail"));
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(written(), small + rest + "c" + big + "tail");
}

TEST(OutputBuffer, WriteFailuresAreReported) {
  testing::TempDir dir;
  testing::write_file(dir / "read-only", "");
  const int fd = ::open((dir / "read-only").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  OutputBuffer out(fd);
  ASSERT_TRUE(out.write("buffered"));
  auto flushed = out.flush();
  ::close(fd);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().text(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace vandrel::tools
