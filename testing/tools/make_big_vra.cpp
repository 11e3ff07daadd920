// Writes a VRA archive holding one uncompressed entry of the given number of
// mebibytes (id 0x06000001 in eor/portal), and a plain file of the same bytes,
// for benchmarks:
//   make_big_vra ARCHIVE PLAIN MEBIBYTES

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "vandrel/dat/vra/vra_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_big_vra ARCHIVE PLAIN MEBIBYTES\n");
    return 2;
  }
  const std::size_t size = std::strtoull(argv[3], nullptr, 10) << 20;
  // Bytes of a linear congruential sequence: nothing a compressor would shrink.
  std::vector<std::byte> content(size);
  std::uint32_t state = 12345;
  for (auto& b : content) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::byte>(state >> 24);
  }
  {
    std::ofstream plain(argv[2], std::ios::binary | std::ios::trunc);
    plain.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
    if (!plain) {
      std::fprintf(stderr, "make_big_vra: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  vandrel::dat::VraWriter writer;
  writer.compress = false;
  auto added = writer.add(vandrel::dat::kPortalNamespace, 0x06000001, 6, std::move(content));
  auto written = added ? std::move(writer).write(argv[1]) : added;
  if (!written) {
    std::fprintf(stderr, "make_big_vra: %s\n", written.error().message().c_str());
    return 1;
  }
  return 0;
}
