#pragma once
// The entry points that take bytes from outside, each wrapped as a function
// of one input. The coverage-guided fuzzers call them, and the ordinary test
// suite replays the committed corpora and regression inputs through them.
// An entry returns normally for any input; a broken invariant traps.

#include <cstddef>
#include <span>
#include <string_view>

namespace vandrel::fuzz {

using Entry = void (*)(std::span<const std::byte> input);

struct NamedEntry {
  std::string_view name;  // also the corpus directory's name
  Entry entry;
};

// Every entry, in a fixed order.
std::span<const NamedEntry> entries();

// The entry of a name, or nullptr.
Entry find_entry(std::string_view name);

}  // namespace vandrel::fuzz
