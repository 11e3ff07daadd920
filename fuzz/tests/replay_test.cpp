// Replays the committed fuzzing corpora and the inputs of past findings
// through their entries: every input must be handled without a fault.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace
}  // namespace vandrel::fuzz
