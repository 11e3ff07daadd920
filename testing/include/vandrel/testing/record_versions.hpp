#pragma once
// Two versions of a small world that differ by one change of every kind a
// record comparison tells apart (for the tests of diff --records):
//
//   portal  spell 7 power 100 -> 120; spell set 10 tier 2 [3] -> [3, 7];
//           weenie 0x10: int[19] 100 -> 120, string[1] "Old" -> "New",
//           bool[3] removed, float[7] 1.5 added; weenie 0x20 moved from
//           table 0x0E000100 to 0x0E000101 unchanged; weenie 0x40 added;
//           texture 0x06000001 and table 0x0E000102 (a table of another
//           kind than weenies): their bytes changed, their sizes not
//   cell    landblock 0x0101: one height changed, object 0 moved (x 12.5 ->
//           13), object 2 added; landblock 0x0202: object 1 removed
//
// With `damaged`, the new portal's table 0x0E000101 is cut short.

#include <filesystem>

namespace vandrel::testing {

struct RecordVersion {
  std::filesystem::path portal;
  std::filesystem::path cell;
};

RecordVersion write_record_version(const std::filesystem::path& dir, bool newer,
                                   bool damaged = false);

}  // namespace vandrel::testing
