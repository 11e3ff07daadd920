#pragma once
// A small world of two DAT archives for the tests of the whole-world rows:
//
//   portal.dat  the spell table (spells 7 and 3), weenie tables 0x0E000100
//               (keys 0x10 and 0x20) and 0x0E000101 (key 0x30), and
//               0x0E000102, which is no weenie table
//   cell.dat    landblock 0x0101: terrain, two objects and a building;
//               landblock 0x0202: terrain alone; landblock 0x0303: terrain
//               and a static-object record cut short (the damaged record)

#include <filesystem>

namespace vandrel::testing {

struct SmallWorld {
  std::filesystem::path portal;
  std::filesystem::path cell;
};

SmallWorld write_small_world(const std::filesystem::path& dir);

}  // namespace vandrel::testing
