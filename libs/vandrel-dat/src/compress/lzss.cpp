#include "vandrel/dat/compress/lzss.hpp"

#include <algorithm>
#include <cstdint>

#include "vandrel/dat/io/byte_reader.hpp"

namespace vandrel::dat {

std::vector<std::byte> decompress_lrs(std::span<const std::byte> stored) {
  ByteReader reader(stored);
  const auto length = reader.read_u32();
  if (!length) return {stored.begin(), stored.end()};
  const std::uint32_t declared = *length;
  std::vector<std::byte> out;
  if (declared == 0) return out;
  const auto stream = stored.subspan(reader.position());
  // A group of one flag byte and eight 2-byte matches of 17 bytes each turns
  // 17 stored bytes into at most 136: the output can never exceed eight times
  // the stream, whatever length the entry declares.
  const std::uint64_t bound = std::min<std::uint64_t>(declared, 8ull * stream.size());
  out.reserve(static_cast<std::size_t>(bound));

  std::size_t p = 0;
  unsigned flags = 0;
  int bits_left = 0;
  while (p < stream.size()) {
    if (bits_left == 0) {
      flags = static_cast<unsigned>(stream[p++]);
      bits_left = 8;
    }
    const bool match = (flags & 0x80) != 0;
    flags <<= 1;
    --bits_left;
    if (match) {
      if (p + 1 >= stream.size()) break;
      const unsigned b0 = static_cast<unsigned>(stream[p]);
      const unsigned b1 = static_cast<unsigned>(stream[p + 1]);
      const std::size_t distance = b0 + 256 * (b1 >> 4);
      const unsigned count = (b1 & 0x0F) + 2;
      // A match with nothing to copy yet ends the stream.
      if (distance == 0 || out.empty()) break;
      p += 2;
      for (unsigned i = 0; i < count; ++i) {
        if (out.size() >= declared) return out;
        const std::size_t from = distance > out.size() ? 0 : out.size() - distance;
        out.push_back(out[from]);
      }
      if (out.size() >= declared) return out;
    } else {
      if (p >= stream.size()) break;
      out.push_back(stream[p++]);
      if (out.size() >= declared) return out;
    }
  }
  return out;
}

}  // namespace vandrel::dat
