#include "vandrel/dat/compress/lzss.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
  out.resize(static_cast<std::size_t>(bound));
  std::size_t n = 0;  // bytes produced
  // The bound above holds for every stream; growing is a safety net only.
  const auto room_for = [&](std::size_t more) {
    if (n + more > out.size()) out.resize(std::max(out.size() * 2, n + more));
  };

  std::size_t p = 0;
  unsigned flags = 0;
  int bits_left = 0;
  while (p < stream.size()) {
    if (bits_left == 0) {
      flags = static_cast<unsigned>(stream[p++]);
      bits_left = 8;
      // Eight literals in a row, the common case in text: one copy.
      if (flags == 0 && p + 8 <= stream.size() && declared - n >= 8) {
        room_for(8);
        std::memcpy(out.data() + n, stream.data() + p, 8);
        p += 8;
        n += 8;
        bits_left = 0;
        if (n >= declared) break;
        continue;
      }
    }
    const bool match = (flags & 0x80) != 0;
    flags <<= 1;
    --bits_left;
    if (match) {
      if (p + 1 >= stream.size()) break;
      const unsigned b0 = static_cast<unsigned>(stream[p]);
      const unsigned b1 = static_cast<unsigned>(stream[p + 1]);
      const std::size_t distance = b0 + 256 * (b1 >> 4);
      // A match with nothing to copy yet ends the stream.
      if (distance == 0 || n == 0) break;
      p += 2;
      const std::size_t take = std::min<std::size_t>((b1 & 0x0F) + 2, declared - n);
      room_for(take);
      std::byte* to = out.data() + n;
      if (distance >= 8 && distance <= n && n + 24 <= out.size()) {
        // Whole words: each reads only bytes already produced, and the few
        // written past the match are overwritten by what follows.
        const std::byte* from = to - distance;
        for (std::size_t i = 0; i < take; i += 8) std::memcpy(to + i, from + i, 8);
      } else if (distance <= n) {
        // Byte by byte: a match may overlap the bytes it is producing.
        const std::byte* from = to - distance;
        for (std::size_t i = 0; i < take; ++i) to[i] = from[i];
      } else {
        // Reaching before the start repeats the first byte until the
        // distance is covered.
        for (std::size_t i = 0; i < take; ++i) {
          const std::size_t at = n + i;
          to[i] = out[distance > at ? 0 : at - distance];
        }
      }
      n += take;
    } else {
      if (p >= stream.size()) break;
      room_for(1);
      out[n++] = stream[p++];
    }
    if (n >= declared) break;
  }
  out.resize(n);
  return out;
}

}  // namespace vandrel::dat
