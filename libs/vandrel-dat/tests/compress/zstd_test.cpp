/*
 * Tests expand_zstd_frame, which decompresses one stored zstd frame and hands the content on in
 * pieces no larger than kExpansionPiece, and check_single_zstd_frame, which checks a whole stored
 * range for exactly one frame. The expand helper serves stored bytes through a StoredSource that
 * copies from a string, uses 7 as the entry id in every message, and joins the pieces. The cases
 * pin the exact error text: a range that is not one frame, a frame that fails to decode or yields
 * more than the recorded size, and content shorter than the recorded size.
 */
#include "vandrel/dat/compress/zstd.hpp"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::dat {
namespace {

using testing::append_u32;

using testing::zstd_frame;

// Expands `stored` through the fixed buffers, collecting the pieces.
DatResult<std::string> expand(const std::string& stored, std::uint32_t size,
                              std::size_t* pieces = nullptr) {
  std::string out;
  // Relies on the expander asking only for ranges inside the stored size passed to it as the first
  // argument.
  const StoredSource source = [&](std::uint64_t at, std::span<std::byte> into) -> DatResult<void> {
    std::memcpy(into.data(), stored.data() + at, into.size());
    return {};
  };
  // 7 is the entry id, shown in the messages as 0x00000007 or 00000007.
  auto done = expand_zstd_frame(stored.size(), source, size, 7, [&](std::span<const std::byte> p) {
    EXPECT_LE(p.size(), kExpansionPiece);
    out.append(reinterpret_cast<const char*>(p.data()), p.size());
    if (pieces) ++*pieces;
    return DatResult<void>{};
  });
  // The piece count and joined content matter only on success; an error is passed through
  // unchanged.
  if (!done) return std::unexpected(done.error());
  return out;
}

TEST(ZstdExpansion, GivesTheContentInPieces) {
  std::mt19937 rng(5);
  std::string content;
  // 1.5 million bytes drawn from four letters, so the content is far larger than one piece.
  for (int i = 0; i < 1'500'000; ++i) content += static_cast<char>('a' + rng() % 4);
  std::size_t pieces = 0;
  auto out = expand(zstd_frame(content), static_cast<std::uint32_t>(content.size()), &pieces);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, content);
  // More than five pieces shows the content really arrives piece by piece and not in one buffer.
  EXPECT_GT(pieces, 5u);
  // An empty stored range with a recorded size of 0 is a success; with size 3 it is a size
  // mismatch instead.
  EXPECT_EQ(*expand("", 0), "");
}

TEST(ZstdExpansion, RefusesAnythingButOneWholeFrameOfTheRecordedSize) {
  const std::string content(5000, 'q');
  const std::string frame = zstd_frame(content);
  std::string skippable;
  // A skippable zstd frame: its magic, a 4-byte payload length of 2, then the two payload bytes.
  append_u32(skippable, 0x184D2A53);
  append_u32(skippable, 2);
  skippable += "hi";
  // A frame of 4 GiB - 1 asking for a 64 MiB window (4-byte content size,
  // window exponent 16), then one raw block of 3 bytes.
  std::string wide("\x28\xB5\x2F\xFD\x80\x80\xFF\xFF\xFF\xFF\x19\0\0abc", 16);
  const std::string not_one = "Corruption detected: Entry 0x00000007 is not stored as exactly one "
                              "zstd frame";
  const std::string failed = "Failed to recover compressed file 00000007";
  const struct {
    std::string stored;
    std::uint32_t size;
    std::string error;
  } cases[] = {
      {frame + frame, 5000, not_one},
      {skippable + frame, 5000, not_one},
      {frame + "x", 5000, not_one},
      {frame.substr(0, frame.size() - 3), 5000, failed},  // truncated
      {frame, 4999, failed},                              // more than recorded
      {frame, 5001,
       "Corruption detected: Decompressed size mismatch for 0x00000007: expected 5001, got 5000"},
      {"not a frame at all", 3, failed},
      {"", 3, "Corruption detected: Decompressed size mismatch for 0x00000007: expected 3, got 0"},
      {wide, 0xFFFFFFFF, failed},
  };
  // Traced by index because the stored bytes are binary.
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(k);
    auto out = expand(c.stored, c.size);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.error);
  }
  // The single-frame check of a whole stored range agrees.
  EXPECT_TRUE(check_single_zstd_frame(std::as_bytes(std::span(frame)), 7));
  for (const std::string& bad : {frame + frame, skippable + frame, frame + "x"}) {
    auto checked = check_single_zstd_frame(std::as_bytes(std::span(bad)), 7);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), not_one);
  }
}

}  // namespace
}  // namespace vandrel::dat
