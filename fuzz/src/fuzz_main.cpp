// The libFuzzer driver of one entry, named at build time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vandrel/fuzz/entries.hpp"

namespace {
const vandrel::fuzz::Entry kEntry = [] {
  auto entry = vandrel::fuzz::find_entry(DRAVIK_FUZZ_ENTRY);
  if (!entry) std::abort();
  return entry;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kEntry(std::as_bytes(std::span(data, size)));
  return 0;
}
