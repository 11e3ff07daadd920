/*
 * Tests File's positioned I/O against a ten-byte temporary file. Exact reads succeed only when
 * every byte is present, failed opens and reads report the system's error text, and positioned
 * writes and range copies work between two open files.
 */
#include "vandrel/dat/io/file.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using testing::text_of;

// Writes '0123456789' into a fresh temporary directory before each test, so every test starts from
// the same ten bytes.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(path_, "0123456789"); }
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "ten";
};

TEST_F(FileTest, ReadExactAtFillsTheBufferOrFailsAtTheEnd) {
  // big is 2^63; reads of one or more bytes starting at big-1, big or the largest value all report
  // the same end-of-data text rather than a system error.
  const std::uint64_t big = std::uint64_t{1} << 63;
  const struct {
    std::uint64_t offset;
    std::size_t length;
    const char* result;  // the bytes read, or the error text
    bool ok;
  } cases[] = {
      {0, 10, "0123456789", true},
      {3, 4, "3456", true},
      {9, 1, "9", true},
      {10, 0, "", true},  // nothing to read, even at or past the end
      {1000, 0, "", true},
      {std::numeric_limits<std::uint64_t>::max(), 0, "", true},
      {9, 2, "failed to fill whole buffer", false},
      {10, 1, "failed to fill whole buffer", false},
      {1000, 1, "failed to fill whole buffer", false},
      // Offsets beyond what the system's file offset can express.
      {big - 1, 1, "failed to fill whole buffer", false},
      {big, 1, "failed to fill whole buffer", false},
      {std::numeric_limits<std::uint64_t>::max(), 4, "failed to fill whole buffer", false},
  };
  auto file = File::open_read(path_);
  ASSERT_TRUE(file);
  for (const auto& c : cases) {
    std::vector<std::byte> buffer(c.length);
    // Each read uses a fresh buffer of the case's length. Reading even one byte past byte 9 fails
    // rather than returning a short read.
    auto read = file->read_exact_at(buffer, c.offset);
    if (c.ok) {
      ASSERT_TRUE(read) << c.offset << ": " << read.error().text();
      EXPECT_EQ(text_of(buffer), c.result);
    } else {
      ASSERT_FALSE(read) << c.offset;
      EXPECT_EQ(read.error().text(), c.result) << c.offset;
    }
  }
  EXPECT_EQ(*file->len(), 10u);
}

TEST_F(FileTest, OpeningAndReadingReportTheSystemsError) {
  auto missing = File::open_read(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  // Creating a file fails with the no-such-file text when its parent directory is missing.
  auto nowhere = File::create(dir_ / "no-such-dir" / "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text(), "No such file or directory (os error 2)");
  // A directory opens read-only but cannot be read.
  auto directory = File::open_read(dir_.path());
  ASSERT_TRUE(directory);
  std::byte one[1];
  EXPECT_EQ(directory->read_exact_at(one, 0).error().text(), "Is a directory (os error 21)");
}

TEST_F(FileTest, CreateWriteAndCopyRanges) {
  auto source = File::open_read(path_);
  auto out = File::create(dir_ / "out");
  ASSERT_TRUE(source && out);
  EXPECT_EQ(*out->len(), 0u);
  // Writing two bytes at offset 4 extends the empty file and leaves bytes 0 to 3 for the copy to
  // fill.
  ASSERT_TRUE(out->write_all_at(std::as_bytes(std::span("ab", 2)), 4));
  // Copies the three bytes starting at 2 ('234') to offset 0, so byte 3 of the output stays zero.
  ASSERT_TRUE(source->copy_range_to(2, 3, *out, 0));
  ASSERT_TRUE(source->copy_range_to(7, 0, *out, 100));  // an empty copy writes nothing
  // Bytes 8 to 10 are requested but the source ends after byte 9, so the copy fails with end of
  // data.
  EXPECT_EQ(source->copy_range_to(8, 3, *out, 6).error().text(), "failed to fill whole buffer");
  ASSERT_TRUE(out->close());
  ASSERT_TRUE(out->close());  // closing twice is harmless
  EXPECT_EQ(testing::read_file(dir_ / "out").substr(0, 6), std::string("234\0ab", 6));
  // Compares the open file with a path: true for the file it was opened from, false for another
  // file.
  EXPECT_TRUE(source->is_same_file_as(path_));
  EXPECT_FALSE(source->is_same_file_as(dir_ / "out"));
}

}  // namespace
}  // namespace vandrel::dat
