// Writes the two versions of a small world that the record comparison
// tells apart into a directory: old-portal.dat, old-cell.dat,
// new-portal.dat and new-cell.dat, and in damaged/ the new version whose
// weenie table 0x0E000101 is cut short (see record_versions.hpp).

#include <cstdio>
#include <filesystem>

#include "vandrel/testing/record_versions.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_record_versions DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  vandrel::testing::write_record_version(dir, false);
  vandrel::testing::write_record_version(dir, true);
  std::filesystem::create_directories(dir / "damaged");
  vandrel::testing::write_record_version(dir / "damaged", true, true);
  return 0;
}
