// Writes a portal DAT full of weenie tables for benchmarks:
//   make_weenie_dat OUTPUT TABLES WEENIES_PER_TABLE [SPELLS [CHANGE_EVERY]]
// With CHANGE_EVERY, every weenie whose class id is a multiple of it has its
// int[3] one higher: a second version of the same world.
// With SPELLS, file 0x0E00000E is a spell table of that many spells and the
// tables pass over its id. Table t (ids 0x0E000000 + t) holds the class ids t * WEENIES_PER_TABLE + 1
// onwards, each with a name, an icon and a handful of other properties; the
// class id 1 is also placed in the last table, so it has two hits.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/spell_table_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"

using vandrel::testing::WeenieBuilder;
using vandrel::testing::WeenieTableBuilder;

namespace {

unsigned long change_every = 0;

WeenieBuilder sample_weenie(std::uint32_t wcid) {
  WeenieBuilder weenie(wcid, 1 + wcid % 60);
  weenie.name("Weenie number " + std::to_string(wcid)).icon(0x06000000 + wcid % 0x10000);
  const bool changed = change_every != 0 && wcid % change_every == 0;
  for (std::uint32_t k = 1; k <= 8; ++k) {
    weenie.add_int(k * 3, static_cast<std::int32_t>(wcid + k + (changed && k == 1 ? 1 : 0)));
  }
  for (std::uint32_t k = 1; k <= 3; ++k) weenie.add_float(k * 5, wcid * 0.25 + k);
  weenie.add_bool(1, 1).add_int64(2, wcid).add_did(22, 0x34000000 + wcid % 100);
  weenie.add_string(16, "A short description of weenie " + std::to_string(wcid));
  return weenie;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: make_weenie_dat OUTPUT TABLES WEENIES_PER_TABLE [SPELLS [CHANGE_EVERY]]\n");
    return 2;
  }
  const unsigned long tables = std::strtoul(argv[2], nullptr, 10);
  const unsigned long per_table = std::strtoul(argv[3], nullptr, 10);
  const bool spells = argc >= 5;
  if (argc == 6) change_every = std::strtoul(argv[5], nullptr, 10);
  auto portal = vandrel::testing::DatBuilder::portal();
  if (spells) {
    portal.add(vandrel::dat::kSpellTableId,
               vandrel::testing::synthetic_spell_table(std::strtoul(argv[4], nullptr, 10)).image());
  }
  for (unsigned long t = 0; t < tables; ++t) {
    auto id = static_cast<std::uint32_t>(0x0E000000 + t);
    if (spells && id >= vandrel::dat::kSpellTableId) ++id;
    WeenieTableBuilder table(id);
    for (unsigned long i = 0; i < per_table; ++i)
      table.add(static_cast<std::uint32_t>(t * per_table + i + 1), sample_weenie(t * per_table + i + 1));
    if (t + 1 == tables && t > 0) table.add(1, sample_weenie(1));
    portal.add(id, table.build());
  }
  portal.write(argv[1]);
  return 0;
}
