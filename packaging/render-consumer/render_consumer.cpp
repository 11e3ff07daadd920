// Writes a PNG of one orange pixel with the installed render library, and
// names the size of the world map at scale 1.
#include <cstdint>
#include <cstdio>

#include "vandrel/render/png_encoder.hpp"
#include "vandrel/render/world_map.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vandrel::render::PngEncoder png(1, 1);
  const std::uint8_t pixel[] = {255, 128, 0, 255};
  png.write_row(pixel);
  auto bytes = png.finish();
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 1;
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), out) == bytes->size();
  if (std::fclose(out) != 0 || !written) return 1;
  std::printf("a 1x1 PNG; the world map is %d pixels square\n", vandrel::render::WorldMap(1).side());
  return 0;
}
