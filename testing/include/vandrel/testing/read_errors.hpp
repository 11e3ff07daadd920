#pragma once
// What a read error says, in the shapes tests compare.

#include <string>
#include <vector>

#include "vandrel/dat/io/read_error.hpp"

namespace vandrel::testing {

// The messages of the error's contexts, innermost first as the error holds them.
inline std::vector<std::string> context_messages(const dat::ReadError& error) {
  std::vector<std::string> out;
  for (const auto& c : error.contexts()) out.push_back(c.message);
  return out;
}

}  // namespace vandrel::testing
