// Writes a portal DAT holding every "[ID].[TYPE]" file of a directory (as
// make_pack_dir fills it) as one entry stored as is, for the convert
// benchmarks, in the order the directory lists them (scattered: the file
// system's hash order) or, given "by-id", with the contents laid out in id
// order as a writer that adds files by id lays them out:
//   make_dat_from_dir OUTPUT DIRECTORY [by-id]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/testing/dat_builder.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "by-id")) {
    std::fprintf(stderr, "usage: make_dat_from_dir OUTPUT DIRECTORY [by-id]\n");
    return 2;
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
    paths.push_back(entry.path());
  }
  if (argc == 4) std::sort(paths.begin(), paths.end());
  auto builder = vandrel::testing::DatBuilder::portal();
  for (const auto& path : paths) {
    const std::string name = path.filename();
    const auto id = static_cast<std::uint32_t>(std::strtoul(name.c_str(), nullptr, 16));
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    builder.add(id, content);
  }
  builder.write(argv[1]);
  return 0;
}
