// Replays the committed fuzzing corpora and the inputs of past findings
// through their entries: every input must be handled without a fault. And
// fuzz/targets.txt, from which the build makes the fuzzers and
// scripts/fuzz.sh runs them, names exactly the entries of the table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vandrel/fuzz/entries.hpp"

namespace vandrel::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bytes = std::as_bytes(std::span(chars));
  return {bytes.begin(), bytes.end()};
}

class Replay : public ::testing::TestWithParam<NamedEntry> {};

TEST_P(Replay, EveryCommittedInput) {
  const auto& [name, entry] = GetParam();
  std::size_t replayed = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / kind / name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& file : fs::directory_iterator(dir)) {
      SCOPED_TRACE(file.path().string());
      entry(read_all(file.path()));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no committed inputs for " << name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(entries().begin(), entries().end()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TargetList, NamesEveryEntryInTheTablesOrder) {
  std::ifstream in(fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "targets.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && !line.starts_with('#')) listed.push_back(line);
  }
  std::vector<std::string> table;
  for (const auto& e : entries()) table.emplace_back(e.name);
  EXPECT_EQ(listed, table);
}

// An input directory whose entry is gone would never be replayed.
TEST(TargetList, EveryInputDirectoryBelongsToAnEntry) {
  for (const char* kind : {"corpus", "regressions"}) {
    for (const auto& dir : fs::directory_iterator(fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / kind)) {
      EXPECT_NE(find_entry(dir.path().filename().string()), nullptr) << dir.path();
    }
  }
}

}  // namespace
}  // namespace vandrel::fuzz
