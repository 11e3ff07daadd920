// Fills a directory with loose "[ID].[TYPE]" files for the vra-pack benchmark:
//   make_pack_dir DIRECTORY FILES TOTAL_BYTES
// Sizes vary around TOTAL_BYTES / FILES. Every other file is word-like text
// that compresses well, the rest are pseudo-random bytes that do not (like
// the JPEG pictures of texture records). The same arguments always give the
// same files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/io/write_all.hpp"

namespace {

// splitmix64: a small, fast generator with a fixed sequence for a fixed seed.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

constexpr std::array<std::string_view, 16> kWords{
    "portal", "cell",  "landblock", "weenie", "spell", "texture", "sound", "table",
    "0x0600", "frame", "vector",    "mana",   "power", "school",  "name",  "dat"};

void fill_text(Random& random, std::vector<char>& out, std::size_t size) {
  out.clear();
  while (out.size() < size) {
    const auto word = kWords[random.next() % kWords.size()];
    out.insert(out.end(), word.begin(), word.end());
    out.push_back(random.next() % 8 == 0 ? '\n' : ' ');
  }
  out.resize(size);
}

void fill_random(Random& random, std::vector<char>& out, std::size_t size) {
  out.resize(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = random.next();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
}

bool write_whole(const std::string& path, const std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = vandrel::dat::write_all(fd, std::string_view(bytes.data(), bytes.size())).has_value();
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_pack_dir DIRECTORY FILES TOTAL_BYTES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const unsigned long files = std::strtoul(argv[2], nullptr, 10);
  const unsigned long long total = std::strtoull(argv[3], nullptr, 10);
  if (files == 0 || ::mkdir(dir.c_str(), 0755) != 0) {
    std::fprintf(stderr, "make_pack_dir: cannot create %s (or no files asked for)\n", dir.c_str());
    return 1;
  }
  const std::uint64_t average = total / files;
  Random random{files};
  std::vector<char> content;
  for (unsigned long i = 0; i < files; ++i) {
    // Between half and one and a half times the average.
    const std::size_t size = average / 2 + (average ? random.next() % (average + 1) : 0);
    const bool text = i % 2 == 0;
    if (text) {
      fill_text(random, content, size);
    } else {
      fill_random(random, content, size);
    }
    // Texts as tables (type 0x0E), the rest as textures (type 0x06).
    const std::uint32_t type = text ? 0x0E : 0x06;
    const std::uint32_t id = (type << 24) | static_cast<std::uint32_t>(i);
    if (!write_whole(fmt::format("{}/{:08X}.{:X}", dir, id, type), content)) {
      std::fprintf(stderr, "make_pack_dir: cannot write file %lu: %s\n", i, std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
