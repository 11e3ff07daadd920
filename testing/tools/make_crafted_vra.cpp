// Writes the crafted VRA archives of the hostile-input benchmark:
//   make_crafted_vra bomb OUT        eight entries of 4 GiB - 1 bytes each, as
//                                    zstd frames of RLE blocks (about 1 MB)
//   make_crafted_vra labels N OUT    N small entries in one span, each with a
//                                    namespace field of its own; type codes
//                                    run 0..7, so a type filter keeps N/8

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

using namespace vandrel::testing;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::vector<CraftedEntry> entries;
  std::vector<RawSpan> spans;
  const char* out = nullptr;
  if (mode == "bomb" && argc == 3) {
    const std::string frame = rle_zstd_frame(0xFFFFFFFF);
    for (std::uint32_t k = 1; k <= 8; ++k) {
      entries.push_back({"eor/portal", 0x0E000000 + k, 0x0E, frame, 1, 0xFFFFFFFF});
    }
    out = argv[2];
  } else if (mode == "labels" && argc == 4) {
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    entries.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
      entries.push_back({fmt::format("crafted/{:07}", k), k, k % 8, fmt::format("{:08}", k)});
    }
    spans.push_back({"crafted/0000000", 0, count});
    out = argv[3];
  } else {
    std::fprintf(stderr, "usage: make_crafted_vra bomb OUT | labels N OUT\n");
    return 2;
  }
  write_file(out, crafted_vra(entries, std::move(spans)));
  return 0;
}
