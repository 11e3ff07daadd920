/*
 * Checks write_vra_entries, which writes a list of items into a VraStreamWriter through per-item
 * describe and read callbacks on a chosen number of threads. Its archives must match byte for byte
 * what the in-memory VraWriter writes, whatever the thread count. Progress must come once per
 * entry, in order, with running counts and byte totals. Failures must stop the work: read errors
 * pass unchanged, and writer errors are wrapped in a context.
 */
#include "vandrel/dat/vra/parallel_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

// One test input: the namespace label, file id, type id, and the content that read hands back.
struct Item {
  std::string label;
  std::uint32_t id;
  std::uint32_t type_id;
  std::string content;
};

// Small and large, compressible and not, in two namespaces, in index order.
std::vector<Item> items() {
  // Each byte takes the top 8 bits of the wrapping 32-bit product of the counter and the constant.
  std::string noise;
  for (std::uint32_t i = 0; i < 70000; ++i)
    noise.push_back(static_cast<char>((i * 2654435761u) >> 24));
  return {{"eor/cell", 0x01010001, 0xFF, "land"},
          {"eor/cell", 0x0101FFFF, 0xFE, std::string(300000, 'c')},
          {"eor/portal", 0x01000005, 0x01, ""},
          {"eor/portal", 0x06000002, 0x06, noise},
          {"eor/portal", 0x0A000001, 0x0A, std::string(5000, 'a') + noise.substr(0, 100)}};
}

// The size given is the content length before any compression; the fourth field is always false
// here.
VraStreamEntry describe(const Item& item) {
  return {item.label, item.id, item.type_id, false, item.content.size()};
}

// Hands the writer the item's content as bytes and never fails.
DatResult<ByteBuffer> read(const Item& item) {
  return ByteBuffer(testing::byte_vector(item.content));
}

class ParallelWriterTest : public ::testing::Test {
 protected:
  // The archive the parallel writer makes of `list` through a FileSink.
  std::string write_parallel(const std::vector<Item>& list, bool compress, unsigned threads,
                             const ProgressCallback& progress = {}) {
    // Each call reads its file back before returning, so reusing the same name across calls loses
    // nothing.
    const auto path = dir_ / ("parallel-" + std::to_string(threads) + ".vra");
    auto file = File::create(path);
    // EXPECT rather than ASSERT: gtest's fatal assertions return from the enclosing function,
    // which needs a void return type.
    EXPECT_TRUE(file);
    FileSink sink(std::move(*file));
    auto writer = VraStreamWriter::create(sink, compress);
    EXPECT_TRUE(writer);
    auto written =
        write_vra_entries(std::span<const Item>(list), {.compress = compress, .threads = threads},
                          *writer, describe, read, progress);
    EXPECT_TRUE(written) << written.error().message();
    // finish consumes the writer and completes the archive, so the file is read back only after
    // it.
    EXPECT_TRUE(std::move(*writer).finish());
    return testing::read_file(path);
  }
  testing::TempDir dir_;
};

TEST_F(ParallelWriterTest, SameArchiveForAnyThreadCountAndAsTheInMemoryWriter) {
  for (const bool compress : {false, true}) {
    VraWriter reference;
    reference.compress = compress;
    for (const Item& item : items()) {
      ASSERT_TRUE(
          reference.add(item.label, item.id, item.type_id, testing::byte_vector(item.content)));
    }
    const auto reference_path = dir_ / "reference.vra";
    ASSERT_TRUE(std::move(reference).write(reference_path));
    const std::string expected = testing::read_file(reference_path);
    // Every thread count must reproduce the reference bytes exactly, so parallel compression can
    // neither reorder nor alter entries.
    for (const unsigned threads : {1u, 2u, 3u}) {
      EXPECT_EQ(write_parallel(items(), compress, threads), expected)
          << "compress " << compress << ", threads " << threads;
    }
  }
}

TEST_F(ParallelWriterTest, ProgressCountsEveryEntryAndItsBytesInOrder) {
  std::vector<Progress> seen;
  write_parallel(items(), true, 3, [&](const Progress& p) { seen.push_back(p); });
  const auto list = items();
  // One report per entry: five items give five reports.
  ASSERT_EQ(seen.size(), list.size());
  std::uint64_t bytes = 0;
  // The byte total is the sum of the content sizes: 4 + 300000 + 0 + 70000 + 5100 = 375104.
  for (const Item& item : list) bytes += item.content.size();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // done counts up 1 to 5, so reports arrive in entry order even on three threads.
    EXPECT_EQ(seen[i].done, i + 1);
    EXPECT_EQ(seen[i].total, list.size());
    EXPECT_EQ(seen[i].bytes_total, bytes);
  }
  EXPECT_EQ(seen.back().bytes_done, bytes);
}

TEST_F(ParallelWriterTest, ReadErrorsPassUnchangedAndAppendErrorsComeInContext) {
  struct Case {
    const char* name;
    std::vector<Item> list;
    std::uint32_t unreadable;  // an id whose read fails, or 0
    DatErrorKind kind;
    std::string message;
    std::vector<std::string> causes;
  };
  const std::vector<Case> cases = {
      {"read error", items(), 0x06000002, DatErrorKind::Other, "Other error: unreadable", {}},
      {"duplicate",
       {{"a", 1, 1, "x"}, {"a", 1, 1, "y"}},
       0,
       DatErrorKind::Context,
       "Failed to write VRA file",
       {"Duplicate namespaced file a:00000001 detected"}},
      {"bad label", {{"", 1, 1, "x"}}, 0, DatErrorKind::Context, "Failed to write VRA file", {}},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      auto file = File::create(dir_ / "failed.vra");
      ASSERT_TRUE(file);
      FileSink sink(std::move(*file));
      auto writer = VraStreamWriter::create(sink, true);
      ASSERT_TRUE(writer);
      std::uint32_t reads_after_failure = 0;
      auto written = write_vra_entries(
          std::span<const Item>(c.list), {.compress = true, .threads = threads}, *writer, describe,
          [&](const Item& item) -> DatResult<ByteBuffer> {
            if (item.id == c.unreadable) return std::unexpected(DatError::other("unreadable"));
            return read(item);
          },
          [&](const Progress& p) {
            // In the read-error case the failing item is the fourth, so a report with done at 4 or
            // more would mean progress reached or passed the failed entry. In the other cases
            // nothing is counted.
            if (c.unreadable != 0 && p.done >= 4) ++reads_after_failure;
          });
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error().kind(), c.kind) << c.name;
      EXPECT_EQ(written.error().message(), c.message) << c.name;
      if (!c.causes.empty()) {
        EXPECT_EQ(written.error().causes(), c.causes) << c.name;
      }
      EXPECT_EQ(reads_after_failure, 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace vandrel::dat
