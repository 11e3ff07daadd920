// The helper the shell completions call for a --namespace value: the
// namespace labels of the archives named, read from their headers alone.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/commands.hpp"
#include "io/standard_output.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::tools {

void print_namespace_labels(std::span<const char* const> paths) {
  // A crafted archive may hold a million labels: each is looked up once. A
  // label with a control character would break the one-label-a-line list
  // the shells read, so it is not offered.
  std::unordered_set<std::string> printed;
  for (const char* path : paths) {
    auto labels = dat::namespace_labels_of(path);
    if (!labels) continue;
    for (auto& label : *labels) {
      if (std::any_of(label.begin(), label.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        continue;
      }
      if (!printed.insert(label).second) continue;
      print_out("{}\n", label);
    }
  }
  StandardOutput::get().flush();
}

}  // namespace vandrel::tools
