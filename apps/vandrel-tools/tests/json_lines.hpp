#pragma once
// Parses the standard output of a JSON mode: one document per line, member
// order kept so that tests can check it.

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vandrel::tools {

using Json = nlohmann::ordered_json;

// Every line parsed on its own; a line that is not one JSON document throws.
inline std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Output that is exactly one JSON document on one line.
inline Json json_document(const std::string& out) {
  auto lines = json_lines(out);
  if (lines.size() != 1 || out.back() != '\n') return Json::value_t::discarded;
  return lines[0];
}

}  // namespace vandrel::tools
