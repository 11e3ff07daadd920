/*
 * Writes a small portal DAT and cell DAT into `dir` and returns their paths for tests. The portal
 * archive holds a spell table, one plain and one compressed weenie table, and an entry whose bytes
 * are not a table. The cell archive holds terrain for three landblocks, a static-object record for
 * one of them, and a cut-short object record for another.
 */
#include "vandrel/testing/world_builder.hpp"

#include <limits>
#include <string>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/spell_table_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"

namespace vandrel::testing {

SmallWorld write_small_world(const std::filesystem::path& dir) {
  SmallWorld world{dir / "portal.dat", dir / "cell.dat"};

  // A spell with components, a mana mod and an escaped quote in its description, next to a bare
  // one.
  SpellFields strike{.name = "Flame Strike", .description = "Burns \"hot\"", .school = 1,
                     .category = 5, .bitfield = 0x11, .base_mana = 15,
                     .base_range_constant = 1.1f, .base_range_mod = 0.5f, .power = 100};
  strike.raw_components = {1, 2, 3, 4, 5, 6, 7, 8};
  strike.mana_mod = 2;
  SpellFields ward{.name = "Ward", .description = "", .school = 2, .category = 9, .base_mana = 40};
  // An infinite range constant, so the table carries a non-finite float.
  ward.base_range_constant = std::numeric_limits<float>::infinity();
  // Spells go in under ids 7 then 3, out of id order.
  const std::string spells = SpellTableBuilder().add_spell(7, strike).add_spell(3, ward).image();

  // Weenie 0x20 goes in before 0x10. Its name holds a byte above 0x7F, and it has properties of
  // every kind the builder offers, including a negative 64-bit int.
  const std::string first = WeenieTableBuilder(0x0E000100)
                                .add(0x20, WeenieBuilder(0x20, 6)
                                               .name("Caf\xE9 Sword")
                                               .icon(0x06001234)
                                               .add_int(19, 250)
                                               .add_int(5, 12)
                                               .add_int64(1, -40000000000)
                                               .add_bool(1, 1)
                                               .add_bool(2, 0)
                                               .add_float(5, 0.25)
                                               .add_string(16, "A blade")
                                               .add_did(22, 0x34000001)
                                               .add_iid(1, 7))
                                .add(0x10, WeenieBuilder(0x10, 1).add_int(5, 12))
                                .build();
  const std::string second =
      WeenieTableBuilder(0x0E000101).add(0x30, WeenieBuilder(0x30, 2).name("Chest")).build();
  // Entry 0x0E000102 is plain text under a table id.
  DatBuilder::portal()
      .add(dat::kSpellTableId, spells)
      .add(0x0E000100, first)
      .add_compressed(0x0E000101, second)
      .add(0x0E000102, "no table")
      .write(world.portal);

  dat::LandblockInfo info;
  // One object is built by identity_stab and the other from an explicit position and rotation.
  info.objects = {identity_stab(0x01000010, {12.5f, -3.0f, 0.1f}),
                  {0x02000020, {{1.0f, 2.0f, 3.0f}, {0.5f, 0.5f, -0.5f, 0.5f}}}};
  dat::BuildInfo building;
  building.model_id = 0x01000300;
  building.frame = {{96.0f, 48.0f, 20.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
  info.buildings = {building};
  // Only the first 20 bytes of this encoding are stored, under landblock 0x0303, so that record
  // ends early.
  const std::string damaged = encode_landblock_info(info);
  // Landblocks 0x0101 and 0x0303 are marked as having objects; 0x0202 is not and has no info
  // record.
  DatBuilder::cell()
      .add(terrain_id(0x0101), encode_cell_landblock(sample_terrain(0x0101, true)))
      .add(landblock_info_id(0x0101), encode_landblock_info(info))
      .add(terrain_id(0x0202), encode_cell_landblock(sample_terrain(0x0202, false, 2)))
      .add(terrain_id(0x0303), encode_cell_landblock(sample_terrain(0x0303, true)))
      .add(landblock_info_id(0x0303), damaged.substr(0, 20))
      .write(world.cell);
  return world;
}

}  // namespace vandrel::testing
