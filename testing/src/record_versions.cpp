/*
 * Writes an older and a newer pair of portal and cell DATs whose records differ in chosen ways,
 * for tests that compare two versions. Each helper builds its records from the newer flag: it
 * changes some fields, adds or drops entries, and moves one weenie between tables. The damaged
 * option truncates one weenie table.
 */
#include "vandrel/testing/record_versions.hpp"

#include <string>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/spell_table_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"

namespace vandrel::testing {
namespace {

std::string spells(bool newer) {
  // Only power differs between the versions: 100 in the old one, 120 in the new one.
  SpellFields strike{.name = "Flame Strike", .description = "Burns", .school = 1, .category = 5,
                     .base_mana = 15, .power = newer ? 120u : 100u};
  SpellFields ward{.name = "Ward", .description = "", .school = 2, .category = 9, .base_mana = 40};
  std::vector<std::uint32_t> tier2{3};
  // The newer set adds spell 7 to tier 2, which holds spell 3 in both versions.
  if (newer) tier2.push_back(7);
  return SpellTableBuilder()
      .add_spell(7, strike)
      .add_spell(3, ward)
      .add_spell_set(10, {{1, {7}}, {2, tier2}})
      .image();
}

WeenieBuilder changed_weenie(bool newer) {
  WeenieBuilder w(0x10, 1);
  // Weenie 0x10 changes its name and int 19, and trades bool 3 for float 7.
  w.name(newer ? "New" : "Old").add_int(5, 12).add_int(19, newer ? 120 : 100);
  if (newer) {
    w.add_float(7, 1.5);
  } else {
    w.add_bool(3, 1);
  }
  return w;
}

WeenieBuilder moved_weenie() {
  return WeenieBuilder(0x20, 6).name("Sword").icon(0x06001234).add_int(19, 250);
}

void write_portal(const std::filesystem::path& path, bool newer, bool damaged) {
  WeenieTableBuilder first(0x0E000100), second(0x0E000101);
  first.add(0x10, changed_weenie(newer));
  (newer ? second : first).add(0x20, moved_weenie());
  second.add(0x30, WeenieBuilder(0x30, 2).name("Chest"));
  if (newer) second.add(0x40, WeenieBuilder(0x40, 2).name("Box"));
  std::string second_image = second.build();
  // The damaged table keeps only its first 10 bytes and is still compressed, so the archive entry
  // decompresses but the table inside is cut short.
  if (damaged) second_image.resize(10);
  DatBuilder::portal()
      .add(0x06000001, newer ? "texture B" : "texture A")
      .add(0x0E00000E, spells(newer))
      .add(0x0E000100, first.build())
      .add_compressed(0x0E000101, second_image)
      .add(0x0E000102, newer ? "other B" : "other A")
      .write(path);
}

void write_cell(const std::filesystem::path& path, bool newer) {
  dat::CellLandblock terrain = sample_terrain(0x0101, true);
  // Flips the low bit of one height, so the terrain records differ in a single byte.
  if (newer) terrain.height[40] ^= 1;
  dat::LandblockInfo first;
  // Object 0x01000010 moves along x; 0x01000012 exists only in the newer landblock 0x0101, and
  // 0x01000021 only in the older landblock 0x0202.
  first.objects = {identity_stab(0x01000010, {newer ? 13.0f : 12.5f, -3.0f, 0.1f}),
                   identity_stab(0x01000011, {1.0f, 2.0f, 3.0f})};
  if (newer) first.objects.push_back(identity_stab(0x01000012, {4.0f, 5.0f, 6.0f}));
  dat::LandblockInfo second;
  second.objects = {identity_stab(0x01000020, {7.0f, 8.0f, 9.0f})};
  if (!newer) second.objects.push_back(identity_stab(0x01000021, {10.0f, 11.0f, 12.0f}));
  DatBuilder::cell()
      .add(terrain_id(0x0101), encode_cell_landblock(terrain))
      .add(landblock_info_id(0x0101), encode_landblock_info(first))
      .add(terrain_id(0x0202), encode_cell_landblock(sample_terrain(0x0202, true, 2)))
      .add(landblock_info_id(0x0202), encode_landblock_info(second))
      .write(path);
}

}  // namespace

RecordVersion write_record_version(const std::filesystem::path& dir, bool newer, bool damaged) {
  const std::string prefix = newer ? "new-" : "old-";
  // The old- and new- prefixes let both versions live in one directory.
  RecordVersion version{dir / (prefix + "portal.dat"), dir / (prefix + "cell.dat")};
  write_portal(version.portal, newer, damaged);
  write_cell(version.cell, newer);
  return version;
}

}  // namespace vandrel::testing
