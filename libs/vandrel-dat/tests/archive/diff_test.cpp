/*
 * Checks diff between two archives. Entries are matched by key, a label and an eight-digit hex id,
 * and reported through callbacks in key order as added, removed or changed. An entry that is
 * changed may differ in size, type code or pruned flag. Contents are compared whole, whatever the
 * storage, so identical bytes count as unchanged. DiffTest::run opens both archives, renders each
 * difference into the lines a command would print via lines_of, records the keys of skipped
 * entries, and keeps the returned counts. The vra helper writes crafted images whose fields the
 * tests set by hand.
 */
#include "vandrel/dat/archive/diff.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/vra/vra_format.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::dat {
namespace {

using testing::CraftedEntry;
using testing::DatBuilder;

// A difference as the command prints it, one line per change.
std::vector<std::string> lines_of(const Difference& d) {
  // Added and Removed print one line. Changed falls through and prints one line per aspect that
  // differs.
  switch (d.kind) {
    case Difference::Kind::Added:
      return {fmt::format("+ {}", d.key)};
    case Difference::Kind::Removed:
      return {fmt::format("- {}", d.key)};
    case Difference::Kind::Changed:
      break;
  }
  std::vector<std::string> lines;
  // The aspects are checked in the order size, type, pruned, so a single entry can give up to
  // three lines.
  if (d.size) lines.push_back(fmt::format("~ {} ({} -> {} bytes)", d.key, d.size->first, d.size->second));
  if (d.type) lines.push_back(fmt::format("~ {} (type {:X} -> {:X})", d.key, d.type->first, d.type->second));
  if (d.pruned) lines.push_back(fmt::format("~ {} (pruned {} -> {})", d.key, d.pruned->first, d.pruned->second));
  return lines;
}

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> skipped;
  DiffCounts counts;
};

class DiffTest : public ::testing::Test {
 protected:
  Archive open(const std::string& name) {
    auto archive = Archive::open(dir_ / name);
    EXPECT_TRUE(archive) << name;
    return std::move(*archive);
  }
  Outcome run(const std::string& a, const std::string& b, unsigned threads = 1) {
    Outcome out;
    // No progress callback. An unreadable entry records only its key, and each difference is
    // flattened into lines.
    auto counts = diff(open(a), open(b), {.threads = threads},
                       {.progress = {}, .skip = [&](std::string_view key, const DatError&) { out.skipped.emplace_back(key); },
                        .difference =
                            [&](const Difference& d) {
                              for (auto& line : lines_of(d)) out.lines.push_back(std::move(line));
                            }});
    EXPECT_TRUE(counts) << counts.error().message();
    // Counts are kept only when the diff succeeds.
    if (counts) out.counts = *counts;
    return out;
  }
  void vra(const std::string& name, const std::vector<CraftedEntry>& entries) {
    testing::write_file(dir_ / name, testing::crafted_vra(entries));
  }
  testing::TempDir dir_;
};

TEST_F(DiffTest, DifferencesInKeyOrderWithEveryKindOfChange) {
  const std::string frame = testing::zstd_frame("hello");
  // Each crafted entry is label, id, type code and data, then optionally flags and uncompressed
  // size. b:1 is a zstd frame of "hello" in A and plain "hello" in B.
  vra("a.vra", {{"a", 1, 0, "one"}, {"a", 2, 0, "two"}, {"a", 3, 5, "three"},
                {"a", 4, 0, "four"}, {"b", 1, 0, frame, kVraFlagCompressed, 5}});
  vra("b.vra", {{"a", 2, 0, "TWO!"}, {"a", 3, 6, "three"}, {"a", 4, 0, "four", kVraFlagPruned},
                {"a", 5, 0, "five"}, {"b", 1, 0, "hello"}});
  const Outcome out = run("a.vra", "b.vra");
  // a:1 is only in A and a:5 only in B. a:2 grows from 3 to 4 bytes, a:3 changes type, and a:4
  // gains the pruned flag. b:1 prints nothing.
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "- a:00000001", "~ a:00000002 (3 -> 4 bytes)", "~ a:00000003 (type 5 -> 6)",
                           "~ a:00000004 (pruned false -> true)", "+ a:00000005"}));
  EXPECT_EQ(out.counts.added, 1u);
  EXPECT_EQ(out.counts.removed, 1u);
  EXPECT_EQ(out.counts.changed, 3u);
  EXPECT_EQ(out.counts.unchanged, 1u);  // b:1, stored compressed in A only
  EXPECT_TRUE(out.counts.differ());
}

TEST_F(DiffTest, ADatAgainstAVraOfTheSameContentsDiffersOnlyWhereTheyDo) {
  DatBuilder::portal().add(0x06000001, "texture").add_compressed(0x06000002, "aaaaaaaaaaaa").write(dir_ / "p.dat");
  auto listed = list_entries(open("p.dat"));
  ASSERT_TRUE(listed);
  // Label and type come from the DAT's own listing, so the VRA can differ from it only in content.
  const std::string label(listed->label(listed->entries[0]));
  const std::uint32_t type = listed->entries[0].type_code;
  // The second entry has 11 bytes against the DAT's 12 'a', so only it changes.
  vra("p.vra", {{label, 0x06000001, type, "texture"}, {label, 0x06000002, type, "aaaaaaaaaab"}});
  const Outcome out = run("p.dat", "p.vra");
  const std::string key = entry_key(label, 0x06000002);
  EXPECT_EQ(out.lines, (std::vector<std::string>{fmt::format("~ {} (12 -> 11 bytes)", key)}));
  EXPECT_EQ(out.counts.unchanged, 1u);
  // An archive diffed against itself prints nothing.
  EXPECT_EQ(run("p.dat", "p.dat").lines, std::vector<std::string>{});
}

TEST_F(DiffTest, OneThreadOrThreeGiveTheSameDifferencesAndSkips) {
  std::vector<CraftedEntry> a, b;
  for (std::uint32_t id = 1; id <= 300; ++id) {
    // Lengths run from 1 to 50 bytes.
    const std::string content(id % 50 + 1, static_cast<char>('a' + id % 26));
    a.push_back({"n", id, 0, testing::zstd_frame(content), kVraFlagCompressed,
                 static_cast<std::uint32_t>(content.size())});
    // Every eleventh id gains a byte in B, a size change.
    std::string other = id % 11 == 0 ? content + "!" : content;
    std::string frame = testing::zstd_frame(other);
    if (id % 37 == 0) frame.back() ^= 0x5A;  // unreadable in B
    // Every thirteenth id is left out of B, so it is removed: 300 / 13 rounds down to 23. No
    // multiple of 37 up to 300 is also one of 13, so all eight corrupted ids stay in B.
    if (id % 13 != 0) b.push_back({"n", id, 0, frame, kVraFlagCompressed,
                                   static_cast<std::uint32_t>(other.size())});
  }
  vra("a.vra", a);
  vra("b.vra", b);
  const Outcome one = run("a.vra", "b.vra", 1);
  const Outcome three = run("a.vra", "b.vra", 3);
  // Lines and skipped keys must match in content and in order, so threads must not reorder the
  // reports.
  EXPECT_EQ(one.lines, three.lines);
  EXPECT_EQ(one.skipped, three.skipped);
  EXPECT_EQ(one.counts.removed, 23u);
  EXPECT_EQ(one.counts.changed, three.counts.changed);
  // The skipped count agrees with the keys handed to the skip callback.
  EXPECT_EQ(one.counts.skipped, one.skipped.size());
  EXPECT_FALSE(one.skipped.empty());
}

// Entries larger than every buffer of the diff (a run of stored bytes, a
// chain's read, an expansion's piece, the LZSS whole-expansion limit) are
// hashed in pieces: the hash of an entry is that of its whole bytes. A change
// in the last byte is found in each storage kind, and one content stored in
// any two kinds compares unchanged.
TEST_F(DiffTest, LargeEntriesOfEveryStorageKindHashAsTheirWholeBytes) {
  // 5 MiB: "5u << 20" is 5 × 1,048,576 bytes.
  std::string content(5u << 20, '\0');
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < content.size(); ++i) {
    // A linear congruential step gives repeatable pseudo-random bytes.
    state = state * 1664525u + 1013904223u;
    // Runs of repeated bytes, so that LZSS has something to shrink.
    content[i] = (i / 64) % 3 == 0 ? static_cast<char>(state >> 24) : 'r';
  }
  std::string changed = content;
  // Only the last byte differs, so the change is found only if the whole entry is hashed.
  changed.back() ^= 0x01;
  DatBuilder::portal().add(0x06000001, content).write(dir_ / "p.dat");
  auto listed = list_entries(open("p.dat"));
  ASSERT_TRUE(listed);
  const std::string label(listed->label(listed->entries[0]));
  const std::uint32_t type = listed->entries[0].type_code;
  const auto size = static_cast<std::uint32_t>(content.size());
  // The four storage kinds: a plain DAT chain, DAT LZSS, a stored VRA entry, and a zstd VRA entry
  // with its recorded size.
  const auto write_kind = [&](const std::string& kind, const std::string& name, const std::string& bytes) {
    if (kind == "chain") DatBuilder::portal().add(0x06000001, bytes).write(dir_ / name);
    if (kind == "lzss") DatBuilder::portal().add_compressed(0x06000001, bytes).write(dir_ / name);
    if (kind == "stored") vra(name, {{label, 0x06000001, type, bytes}});
    if (kind == "zstd") {
      vra(name, {{label, 0x06000001, type, testing::zstd_frame(bytes), kVraFlagCompressed, size}});
    }
  };
  const std::vector<std::string> kinds = {"chain", "lzss", "stored", "zstd"};
  const auto file = [](const std::string& kind, bool is_changed) {
    // For example, "lzss" changed gives lzss-changed.dat, and "zstd" unchanged gives zstd.vra.
    return kind + (is_changed ? "-changed" : "") + (kind == "chain" || kind == "lzss" ? ".dat" : ".vra");
  };
  for (const auto& kind : kinds) {
    write_kind(kind, file(kind, false), content);
    write_kind(kind, file(kind, true), changed);
  }
  // Every ordered pair of kinds, including a kind against itself, is compared with 1 and 2
  // threads.
  for (const auto& a : kinds) {
    for (const auto& b : kinds) {
      SCOPED_TRACE(a + " against " + b);
      for (const unsigned threads : {1u, 2u}) {
        const Outcome same = run(file(a, false), file(b, false), threads);
        EXPECT_EQ(same.counts.unchanged, 1u);
        EXPECT_EQ(same.counts.changed, 0u);
        const Outcome differ = run(file(a, false), file(b, true), threads);
        EXPECT_EQ(differ.counts.changed, 1u);
        EXPECT_EQ(differ.counts.unchanged, 0u);
        EXPECT_TRUE(differ.skipped.empty());
      }
    }
  }
}

}  // namespace
}  // namespace vandrel::dat
