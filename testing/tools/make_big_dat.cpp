// Writes a large synthetic DAT for benchmarks:
//   make_big_dat OUTPUT ENTRIES BLOCK_SIZE
// Every entry holds a few bytes of its own in one block.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vandrel/testing/dat_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_big_dat OUTPUT ENTRIES BLOCK_SIZE\n");
    return 2;
  }
  const unsigned long entries = std::strtoul(argv[2], nullptr, 10);
  const auto block_size = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  vandrel::testing::DatBuilder builder({0x5442, block_size, block_size == 256 ? 2u : 1u});
  for (unsigned long i = 0; i < entries; ++i) {
    const auto id = static_cast<std::uint32_t>(0x01000000 + i * 7);
    builder.add(id, "entry " + std::to_string(i));
  }
  builder.write(argv[1]);
  return 0;
}
