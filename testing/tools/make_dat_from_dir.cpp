// Writes a portal DAT holding every "[ID].[TYPE]" file of a directory (as
// make_pack_dir fills it) as one entry stored as is, for the convert
// benchmark:
//   make_dat_from_dir OUTPUT DIRECTORY

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vandrel/testing/dat_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_dat_from_dir OUTPUT DIRECTORY\n");
    return 2;
  }
  auto builder = vandrel::testing::DatBuilder::portal();
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    const std::string name = entry.path().filename();
    const auto id = static_cast<std::uint32_t>(std::strtoul(name.c_str(), nullptr, 16));
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    builder.add(id, content);
  }
  builder.write(argv[1]);
  return 0;
}
