#pragma once
// The skip notice of a damaged landblock record, worded alike by `map` and
// `landblock-objects-batch`: "skip: 0x{:04X} LandblockInfo fetch failed: {}".

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "vandrel/dat/archive/landblocks.hpp"

namespace vandrel::tools {

// Without the line feed.
inline std::string landblock_skip_notice(std::uint16_t landblock,
                                         const dat::LandblockProblem& problem) {
  using P = dat::LandblockProblem;
  const char* record = problem.record == P::Record::Terrain ? "CellLandblock" : "LandblockInfo";
  const char* stage = problem.stage == P::Stage::Fetch ? "fetch" : "unpack";
  return fmt::format("skip: 0x{:04X} {} {} failed: {}", landblock, record, stage,
                     problem.error.message());
}

}  // namespace vandrel::tools
