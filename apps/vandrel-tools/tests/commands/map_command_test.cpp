// Tests of map: the PNG dravik writes for a small built world, decoded here.

#include <png.h>

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/render/world_map.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/landblock_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

using testing::encode_cell_landblock;
using testing::encode_landblock_info;
using testing::identity_stab;
using testing::landblock_info_id;
using testing::terrain_id;
using render::WorldMap;

using Rgba = std::array<int, 4>;

// A decoded PNG with 8-bit RGBA channels. at(x, y) reads from byte (y*width + x)*4, so at(2, 1) on
// a 2041-wide image starts at byte 8172.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA, rows from the top
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t k = (std::size_t(y) * width + x) * 4;
    return {pixels[k], pixels[k + 1], pixels[k + 2], pixels[k + 3]};
  }
};

// Uses libpng's simplified API. On failure it records a test failure and returns what it has, so a
// following ASSERT on the width stops the test.
Image read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return out;
  }
  // The format must be set before PNG_IMAGE_SIZE, which sizes the buffer from it. Any stored PNG
  // is converted to RGBA on the finishing read.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 gives contiguous rows, and nullptr gives no background and no colour map.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "PNG does not decode: " << image.message;
  }
  return out;
}

// A landblock of one height everywhere.
std::string flat_terrain(std::uint16_t landblock, std::uint8_t height) {
  dat::CellLandblock terrain;
  terrain.id = terrain_id(landblock);
  // Every vertex gets the same height, so every pixel of the landblock has one colour.
  terrain.height.fill(height);
  return encode_cell_landblock(terrain);
}

std::string objects_at(std::uint16_t landblock, std::vector<common::Vector3> origins) {
  dat::LandblockInfo info;
  info.id = landblock_info_id(landblock);
  // Each origin becomes an object with id 1 and identity rotation.
  for (const auto& origin : origins) info.objects.push_back(identity_stab(1, origin));
  return encode_landblock_info(info);
}

// The pixel of vertex (i, j) of a landblock at scale 1.
std::pair<std::uint32_t, std::uint32_t> pixel(std::uint16_t landblock, int i, int j) {
  // 8 pixels per landblock at scale 1, with the column from the high byte and the row from the low
  // byte, and rows flipped so that north is up. pixel(0x0201, 4, 2) gives x = 2*8+4 = 20 and y =
  // 2040-(1*8+2) = 2030.
  return {std::uint32_t((landblock >> 8) * 8 + i), std::uint32_t(2040 - ((landblock & 0xFF) * 8 + j))};
}

class MapTest : public ::testing::Test {
 protected:
  // Low water at column 0 row 0, a high plateau with one object at column 2
  // row 1, nothing at column 1 row 0.
  void SetUp() override {
    testing::DatBuilder cell = testing::DatBuilder::cell();
    cell.add(terrain_id(0x0000), flat_terrain(0x0000, 0));
    cell.add(terrain_id(0x0201), flat_terrain(0x0201, 250));
    cell.add(landblock_info_id(0x0201), objects_at(0x0201, {{96.0f, 48.0f, 5.0f}}));
    testing::write_file(dir_ / "cell.dat", cell.build().image);
  }

  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    // The tool runs with the temporary directory as its working directory, so relative names such
    // as cell.dat and world.png resolve there.
    return testing::run_process(args, {}, dir_.path());
  }

  testing::TempDir dir_;
};

TEST_F(MapTest, DrawsTerrainTransparencyAndObjects) {
  const auto result = run({"map", "cell.dat", "-o", "world.png", "--objects"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Wrote 2041\u00D72041 map of 2 landblocks to \"world.png\"\n");

  const Image image = read_png(dir_ / "world.png");
  ASSERT_EQ(image.width, 2041u);
  ASSERT_EQ(image.height, 2041u);
  const auto [lx, ly] = pixel(0x0000, 4, 4);
  const auto [hx, hy] = pixel(0x0201, 4, 1);
  const auto [ax, ay] = pixel(0x0100, 4, 4);
  const Rgba low = image.at(lx, ly);
  const Rgba high = image.at(hx, hy);
  EXPECT_EQ(low[3], 255);
  // The low landblock at height 0 is drawn mostly blue, with blue above both red and green.
  EXPECT_GT(low[2], low[0]);
  EXPECT_GT(low[2], low[1]);
  EXPECT_EQ(high[3], 255);
  // The plateau at height 250 must be much brighter, by more than 300 in the sum of its channels.
  EXPECT_GT(high[0] + high[1] + high[2], low[0] + low[1] + low[2] + 300);
  // Landblock 0x0100 has no terrain, so its pixels stay fully transparent.
  EXPECT_EQ(image.at(ax, ay)[3], 0);
  // The landblocks' corners: the far corner of the world is empty.
  EXPECT_EQ(image.at(pixel(0x0000, 0, 0).first, pixel(0x0000, 0, 0).second)[3], 255);
  // Pixel (2040, 0) is the north-east corner, and no landblock covers it.
  EXPECT_EQ(image.at(2040, 0)[3], 0);

  // The object at (96, 48) of 192: vertex (4, 2) of landblock 0x0201.
  const auto [ox, oy] = pixel(0x0201, 4, 2);
  const auto& dot = WorldMap::kDotColour;
  EXPECT_EQ(image.at(ox, oy), (Rgba{dot[0], dot[1], dot[2], dot[3]}));
  // The pixel beside the dot keeps the plain plateau colour, so the dot is one pixel wide.
  EXPECT_EQ(image.at(ox + 1, oy), high);

  // Without --objects there is no dot.
  ASSERT_EQ(run({"map", "cell.dat", "-o", "plain.png"}).status, 0);
  // The flat plateau gives vertex (4, 2) the same colour as vertex (4, 1) sampled in high.
  EXPECT_EQ(read_png(dir_ / "plain.png").at(ox, oy), high);
}

TEST_F(MapTest, ScaleMultipliesTheSize) {
  const auto result = run({"map", "cell.dat", "-o", "big.png", "--objects", "--scale", "2"});
  EXPECT_EQ(result.status, 0);
  // At scale 2 the size is 2040*2+1 = 4081.
  EXPECT_EQ(result.out, "Wrote 4081\u00D74081 map of 2 landblocks to \"big.png\"\n");
  const Image image = read_png(dir_ / "big.png");
  ASSERT_EQ(image.width, 4081u);
  ASSERT_EQ(image.height, 4081u);
  // 16 pixels per landblock: the object at (96, 48) of 192 is at (8, 4).
  const std::uint32_t x = 2 * 16 + 8;
  // Row 1's offset of 16 plus the object's 4, flipped against the last row 4080, gives 4060.
  const std::uint32_t y = 4080 - (1 * 16 + 4);
  EXPECT_EQ(image.at(x, y)[0], WorldMap::kDotColour[0]);
  EXPECT_EQ(image.at(x + 1, y)[3], 255);
  // The pixel beside the dot is opaque terrain and differs from the dot in its red channel.
  EXPECT_NE(image.at(x + 1, y)[0], WorldMap::kDotColour[0]);
  // The shared edge of the empty neighbour to the west is drawn, the
  // pixel before it is not.
  EXPECT_EQ(image.at(2 * 16, y)[3], 255);
  EXPECT_EQ(image.at(2 * 16 - 1, y)[3], 0);
}

// A packed archive: the Landblock entries of the namespace named, the
// objects beside them; the same picture as from the DAT.
TEST_F(MapTest, PackedArchiveDrawsTheNamespaceNamed) {
  dat::VraWriter writer;
  // ASSERT_TRUE inside the lambda ends only the lambda on failure. A failed add still marks the
  // test as failed.
  const auto add = [&](const char* label, std::uint32_t id, std::uint32_t type, std::string data) {
    ASSERT_TRUE(writer.add(label, id, type, testing::byte_vector(data)));
  };
  add("eor/cell", terrain_id(0x0000), 0xFE, flat_terrain(0x0000, 0));
  add("eor/cell", terrain_id(0x0201), 0xFE, flat_terrain(0x0201, 250));
  add("eor/cell", landblock_info_id(0x0201), 0xFF, objects_at(0x0201, {{96.0f, 48.0f, 5.0f}}));
  // Landblock 0x0100 lives only in eor/other, so it must not appear when eor/cell is chosen.
  add("eor/other", terrain_id(0x0100), 0xFE, flat_terrain(0x0100, 100));
  ASSERT_TRUE(std::move(writer).write(dir_ / "multi.vra"));

  ASSERT_EQ(run({"map", "cell.dat", "-o", "dat.png", "--objects"}).status, 0);
  const auto packed =
      run({"map", "multi.vra", "-o", "vra.png", "--objects", "--namespace", "eor/cell"});
  EXPECT_EQ(packed.out, "Wrote 2041\u00D72041 map of 2 landblocks to \"vra.png\"\n");
  EXPECT_EQ(packed.status, 0);
  // Equal files byte for byte: the packed archive and the DAT must give exactly the same PNG.
  EXPECT_EQ(testing::read_file(dir_ / "vra.png"), testing::read_file(dir_ / "dat.png"));

  // Without --namespace the map fails, names the namespaces it found, and chains the archive's own
  // error.
  const auto unnamed = run({"map", "multi.vra", "-o", "none.png"});
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_EQ(unnamed.err,
            "Error: \"multi.vra\" holds several namespaces (eor/cell, eor/other): choose one "
            "with --namespace\n\nCaused by:\n    Other error: VRA v2 archive contains multiple "
            "namespaces; explicit namespace lookup is required\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.png"));
}

TEST_F(MapTest, ScaleOutOfRangeIsAUsageError) {
  // 0 and 9 lie outside the accepted scale and x is not a number. Each is a usage error with
  // status 2, and no file is written.
  for (const char* scale : {"0", "9", "x"}) {
    const auto result = run({"map", "cell.dat", "-o", "out.png", "--scale", scale});
    EXPECT_EQ(result.status, 2) << scale;
    EXPECT_EQ(result.out, "") << scale;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
  }
}

TEST(MapDamageTest, SkipsDamagedRecordsWritesTheMapAndFails) {
  testing::TempDir dir;
  // 20 bytes of an info record and 8 bytes of a terrain record are too short to decode.
  const std::string short_info = objects_at(0x0001, {{1, 1, 1}}).substr(0, 20);
  const std::string short_terrain = flat_terrain(0x0002, 9).substr(0, 8);
  testing::DatBuilder cell = testing::DatBuilder::cell();
  cell.add(terrain_id(0x0001), flat_terrain(0x0001, 40));
  cell.add(landblock_info_id(0x0001), short_info);
  cell.add(terrain_id(0x0002), short_terrain);
  // An objects record whose block chain leads past the end of the file.
  cell.add(terrain_id(0x0003), flat_terrain(0x0003, 40));
  // Only the fetch of this record is reached, since its chain is redirected below, so its content
  // is never decoded.
  cell.add(landblock_info_id(0x0003), std::string(600, 'x'));
  testing::BuiltDat built = cell.build();
  testing::put_u32(built.image, built.file_offsets.at(landblock_info_id(0x0003)), 0x7FFFFF00);
  testing::write_file(dir / "cell.dat", built.image);

  const auto result = testing::run_process(
      {DRAVIK_BINARY, "map", "cell.dat", "-o", "world.png", "--objects"}, {}, dir.path());
  const auto as_bytes = [](std::string_view s) { return testing::byte_vector(s); };
  // The expected messages come from unpacking the same bytes, as in the landblock tests.
  const auto info_error = dat::LandblockInfo::unpack(as_bytes(short_info)).error().message();
  const auto terrain_error = dat::CellLandblock::unpack(as_bytes(short_terrain)).error().message();
  // Two landblocks are drawn, 0x0001 and 0x0003. An objects failure does not drop the terrain,
  // while 0x0002's broken terrain does.
  EXPECT_EQ(result.out, "Wrote 2041\u00D72041 map of 2 landblocks to \"world.png\"\n");
  const std::string first = fmt::format(
      "skip: 0x0001 LandblockInfo unpack failed: {}\n"
      "skip: 0x0002 CellLandblock unpack failed: {}\n",
      info_error, terrain_error);
  ASSERT_EQ(result.err.substr(0, first.size()), first);
  // The IO error text for 0x0003 is not fixed here, so only its prefix is compared.
  EXPECT_TRUE(result.err.substr(first.size()).starts_with("skip: 0x0003 LandblockInfo fetch failed: "))
      << result.err;
  // All three damaged records are counted, including the two whose terrain was still drawn.
  EXPECT_TRUE(result.err.ends_with(
      "\nError: landblocks that could not be read: 3\n"));
  EXPECT_EQ(result.status, 1);
  const Image image = read_png(dir / "world.png");
  // 0x0001 is drawn despite its broken objects, and 0x0002 is absent.
  EXPECT_EQ(image.at(pixel(0x0001, 4, 4).first, pixel(0x0001, 4, 4).second)[3], 255);
  EXPECT_EQ(image.at(pixel(0x0002, 4, 4).first, pixel(0x0002, 4, 4).second)[3], 0);
}

// A landblock whose column or row lies outside the grid counts like a damaged
// one: skipped with a notice, the map written, the run failed.
TEST_F(MapTest, LandblocksOutsideTheGridAreSkippedAndCounted) {
  testing::DatBuilder cell = testing::DatBuilder::cell();
  cell.add(terrain_id(0x0000), flat_terrain(0x0000, 10));
  // Row 255 would put the landblock's top edge at y = 2040 - (255*8 + 8) < 0. Column 255 of 0xFF01
  // would start at x = 2040, the last column, with vertices 1 to 8 beyond it.
  cell.add(terrain_id(0x00FF), flat_terrain(0x00FF, 10));
  cell.add(terrain_id(0xFF01), flat_terrain(0xFF01, 10));
  testing::write_file(dir_ / "edge.dat", cell.build().image);

  const auto result = run({"map", "edge.dat", "-o", "world.png"});
  // Only 0x0000 is drawn, but the full-size map is still written.
  EXPECT_EQ(result.out, "Wrote 2041\u00D72041 map of 1 landblocks to \"world.png\"\n");
  EXPECT_EQ(result.err,
            "skip: 0x00FF lies outside the map\n"
            "skip: 0xFF01 lies outside the map\n"
            "Error: landblocks that could not be read: 2\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_png(dir_ / "world.png").width, 2041u);
}

// Nothing to draw is an error, and no map is written.
TEST_F(MapTest, AnArchiveWithoutLandblocksIsAnError) {
  // A cell DAT with no records at all.
  testing::write_file(dir_ / "empty.dat", testing::DatBuilder::cell().build().image);
  testing::DatBuilder objects = testing::DatBuilder::cell();
  objects.add(landblock_info_id(0x0201), objects_at(0x0201, {{96.0f, 48.0f, 5.0f}}));
  testing::write_file(dir_ / "objects.dat", objects.build().image);
  // The VRA holds terrain only in eor/cell, so asking for eor/other finds no landblocks.
  dat::VraWriter writer;
  ASSERT_TRUE(writer.add("eor/cell", terrain_id(0x0000), 0xFE,
                         testing::byte_vector(flat_terrain(0x0000, 0))));
  ASSERT_TRUE(std::move(writer).write(dir_ / "cell.vra"));

  // An empty DAT, a DAT with objects but no terrain even with --objects, and a namespace without
  // terrain all count as having no landblocks.
  const std::vector<std::vector<std::string>> cases = {
      {"empty.dat"},
      {"objects.dat", "--objects"},
      {"cell.vra", "--namespace", "eor/other"},
  };
  // args is a copy, so inserting "map" and "-o" leaves cases unchanged for the next pass.
  for (auto args : cases) {
    const std::string archive = args[0];
    args.insert(args.begin(), "map");
    args.insert(args.end(), {"-o", "none.png"});
    const auto result = run(args);
    EXPECT_EQ(result.out, "") << archive;
    EXPECT_EQ(result.err, "Error: no landblocks in \"" + archive + "\"\n");
    EXPECT_EQ(result.status, 1) << archive;
    // A run with nothing to draw must not leave a PNG behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.png")) << archive;
  }
}

}  // namespace
}  // namespace vandrel::tools
