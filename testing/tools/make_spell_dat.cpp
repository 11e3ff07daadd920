// Writes a portal DAT whose spell table (0x0E00000E) holds a synthetic table
// of the given number of spells, for benchmarks:
//   make_spell_dat OUTPUT SPELLS

#include <cstdio>
#include <cstdlib>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/spell_table_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_spell_dat OUTPUT SPELLS\n");
    return 2;
  }
  const unsigned long spells = std::strtoul(argv[2], nullptr, 10);
  vandrel::testing::DatBuilder::portal()
      .add(vandrel::dat::kSpellTableId, vandrel::testing::synthetic_spell_table(spells).image())
      .write(argv[1]);
  return 0;
}
