// Writes the small sample archives of the demo into a directory:
// portal.dat (block size 1024, dataset 1) and cell.dat (block size 256, dataset 2).

#include <cstdio>
#include <filesystem>
#include <string>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/spell_table_builder.hpp"
#include "vandrel/testing/weenie_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"

using vandrel::testing::append_u32;
using vandrel::testing::DatBuilder;

namespace {

// A texture record whose picture is a (tiny, fake) JPEG: format code 500 at 16.
std::string jpeg_texture() {
  // The record is 16 zero bytes, the format code 500 at offset 16, a zero word, and then the
  // picture bytes, which open with JPEG start markers and close with the JPEG end marker.
  std::string record(16, '\0');
  append_u32(record, 500);
  append_u32(record, 0);
  record += std::string("\xFF\xD8\xFF\xE0", 4) + "sample picture" + std::string("\xFF\xD9", 2);
  return record;
}

// A sound record: 12 bytes, a 16-byte wave format block, 2 bytes, samples.
std::string sound() {
  std::string record(12, '\0');
  // PCM, mono, 22050 Hz, 22050 bytes/s, block align 1, 8 bits.
  record += std::string("\x01\x00\x01\x00\x22\x56\x00\x00\x22\x56\x00\x00\x01\x00\x08\x00", 16);
  record += std::string(2, '\0');
  // The 100 samples climb from 128 to 188 in steps of 4 and start over every 16 samples, so they
  // stay above the 8-bit midpoint of 128.
  for (int i = 0; i < 100; ++i) record += static_cast<char>(128 + (i % 16) * 4);
  return record;
}

void add_portal_files(DatBuilder& portal) {
  portal.add(0x01000001, std::string(200, '\x11'));
  portal.add(0x06000001, jpeg_texture());
  // This texture has the same 16-byte header as jpeg_texture(), but format code 20 and 64 bytes of
  // 0x7F in place of a JPEG picture.
  std::string dds(16, '\0');
  append_u32(dds, 20);
  dds += std::string(64, '\x7F');
  portal.add(0x06000002, dds);
  portal.add(0x0A000001, sound());
  // The 3000 repeated 'T' bytes give add_compressed an input that shrinks a lot, with readable
  // text at the end.
  portal.add_compressed(0x0E000002, std::string(3000, 'T') + "compressed table");
  portal.add(0x78000001, "database properties");
  // The spell table is a synthetic six-spell table, stored compressed under the shared spell table
  // id.
  portal.add_compressed(vandrel::dat::kSpellTableId, vandrel::testing::synthetic_spell_table(6).image());
}

// Two weenie tables sharing class id 1234, and one weenie record of its own.
void add_weenie_files(DatBuilder& portal) {
  using vandrel::testing::WeenieBuilder;
  using vandrel::testing::WeenieTableBuilder;
  const auto sword = WeenieBuilder(1234, 6).name("Training Sword").icon(0x06001F3A).add_int(19, 25);
  // Table 0x0E000003 is stored uncompressed, and table 0x0E000004 is stored compressed; both hold
  // class id 1234, under the names "Training Sword" and "Rusty Sword".
  portal.add(0x0E000003, WeenieTableBuilder(0x0E000003)
                             .add(1234, sword)
                             .add(1235, WeenieBuilder(1235, 2).name("Buckler"))
                             .add(1236, WeenieBuilder(1236, 1))
                             .build());
  portal.add_compressed(0x0E000004, WeenieTableBuilder(0x0E000004)
                                        .add(1234, WeenieBuilder(1234, 6).name("Rusty Sword"))
                                        .build());
  // This weenie is a record of its own under 0x0E00F001, not an entry in either table, and it has
  // a float and a DID property as well as an int.
  portal.add(0x0E00F001, WeenieBuilder(4321, 10)
                             .name("Mana Stone")
                             .icon(0x06002A10)
                             .add_int(5, 50)
                             .add_float(167, 1.5)
                             .add_did(22, 0x34000009)
                             .build());
}

void add_cell_files(DatBuilder& cell) {
  std::string terrain;
  // The terrain record is its own id, then 1, then 162 zero bytes, then 81 bytes counting up from
  // 0 to 80.
  append_u32(terrain, 0xA9B4FFFF);
  append_u32(terrain, 1);
  terrain += std::string(162, '\0');
  for (int i = 0; i < 81; ++i) terrain += static_cast<char>(i);
  cell.add(0xA9B4FFFF, terrain);
  // An indoor cell sits beside the 0xFFFF and 0xFFFE records of the same landblock 0xA9B4.
  cell.add(0xA9B40100, "indoor cell");

  // Static objects of 0xA9B4: two loose objects and a building.
  using vandrel::testing::identity_stab;
  vandrel::dat::LandblockInfo info;
  info.id = 0xA9B4FFFE;
  info.num_cells = 1;
  info.objects = {identity_stab(0x01000001, {12.5f, -3.0f, 0.0f}),
                  {0x01000002, {{96.0f, 180.5f, 20.0f}, {0.70710677f, 0.0f, 0.0f, 0.70710677f}}}};
  info.buildings = {{0x01001234, {{10.0f, 20.25f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}}, 2,
                     {{0x0003, 0x0100, 0x0000, {0x0100}}}}};
  cell.add(0xA9B4FFFE, vandrel::testing::encode_landblock_info(info));
  // 0xA9B5: terrain and one object.
  cell.add(0xA9B5FFFF,
           vandrel::testing::encode_cell_landblock(vandrel::testing::sample_terrain(0xA9B5, true, 3)));
  // This info keeps the default num_cells and no buildings, unlike 0xA9B4's.
  vandrel::dat::LandblockInfo next;
  next.id = 0xA9B5FFFE;
  next.objects = {identity_stab(0x01000003, {0.5f, 0.25f, 1e-7f})};
  cell.add(0xA9B5FFFE, vandrel::testing::encode_landblock_info(next));
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2 before anything is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  // Both archives are filled in full before write() is called.
  DatBuilder portal = DatBuilder::portal();
  add_portal_files(portal);
  add_weenie_files(portal);
  portal.write(out / "portal.dat");
  DatBuilder cell = DatBuilder::cell();
  add_cell_files(cell);
  cell.write(out / "cell.dat");
  return 0;
}
