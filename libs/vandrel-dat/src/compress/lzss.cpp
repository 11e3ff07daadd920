#include "vandrel/dat/compress/lzss.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vandrel/dat/io/byte_reader.hpp"

namespace vandrel::dat {

namespace {

// The token stream after the declared length, decoded into `out` (at least
// lrs_bound bytes): the number of bytes produced.
std::size_t expand_stream(std::span<const std::byte> stream, std::uint32_t declared,
                          std::span<std::byte> out) {
  std::size_t n = 0;  // bytes produced
  // The bound holds for every stream; running out of room is a safety net
  // only: decoding stops there.
  const auto room_for = [&](std::size_t more) { return n + more <= out.size(); };

  std::size_t p = 0;
  unsigned flags = 0;
  int bits_left = 0;
  // A match's bytes: whole words when the distance allows (each word reads
  // only bytes already produced; the few written past the match are
  // overwritten by what follows), else byte by byte, since a match may
  // overlap the bytes it produces. Reaching before the start repeats the
  // first byte until the distance is covered.
  const auto copy_match = [&](std::size_t distance, std::size_t take) {
    std::byte* to = out.data() + n;
    if (distance >= 8 && distance <= n && n + 24 <= out.size()) {
      const std::byte* from = to - distance;
      for (std::size_t i = 0; i < take; i += 8) std::memcpy(to + i, from + i, 8);
    } else if (distance <= n) {
      const std::byte* from = to - distance;
      for (std::size_t i = 0; i < take; ++i) to[i] = from[i];
    } else {
      for (std::size_t i = 0; i < take; ++i) {
        const std::size_t at = n + i;
        to[i] = out[distance > at ? 0 : at - distance];
      }
    }
    n += take;
  };
  // Most of a stream is far from both ends: whole groups of eight tokens go
  // without the per-token checks for the end of the stream, the declared
  // length and room.
  constexpr std::size_t kGroupIn = 17, kGroupOut = 8 * 17;
  while (p + kGroupIn <= stream.size() && declared - n >= kGroupOut &&
         out.size() - n >= kGroupOut + 24) {
    unsigned group = static_cast<unsigned>(stream[p++]);
    if (group == 0) {
      std::memcpy(out.data() + n, stream.data() + p, 8);
      p += 8;
      n += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k, group <<= 1) {
      if ((group & 0x80) == 0) {
        out[n++] = stream[p++];
        continue;
      }
      const unsigned b0 = static_cast<unsigned>(stream[p]);
      const unsigned b1 = static_cast<unsigned>(stream[p + 1]);
      const std::size_t distance = b0 + 256 * (b1 >> 4);
      // A match with nothing to copy yet ends the stream.
      if (distance == 0 || n == 0) return n;
      p += 2;
      copy_match(distance, (b1 & 0x0F) + 2);
    }
  }
  // The rest, token by token.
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
      if (distance == 0 || n == 0) break;
      p += 2;
      const std::size_t take = std::min<std::size_t>((b1 & 0x0F) + 2, declared - n);
      if (!room_for(take)) break;
      copy_match(distance, take);
    } else {
      if (p >= stream.size() || !room_for(1)) break;
      out[n++] = stream[p++];
    }
    if (n >= declared) break;
  }
  return n;
}

// The most bytes a stream can expand to: a group of one flag byte and eight
// 2-byte matches of 17 bytes each turns 17 stored bytes into at most 136, so
// the output never exceeds eight times the stream, whatever is declared.
std::uint64_t lrs_bound(std::uint32_t declared, std::size_t stream_size) {
  return std::min<std::uint64_t>(declared, 8ull * stream_size);
}

}  // namespace

std::vector<std::byte> decompress_lrs(std::span<const std::byte> stored) {
  ByteReader reader(stored);
  const auto length = reader.read_u32();
  if (!length) return {stored.begin(), stored.end()};
  const auto stream = stored.subspan(reader.position());
  std::vector<std::byte> out(static_cast<std::size_t>(lrs_bound(*length, stream.size())));
  out.resize(expand_stream(stream, *length, out));
  return out;
}

std::uint64_t lrs_capacity(std::span<const std::byte> stored) {
  ByteReader reader(stored);
  const auto length = reader.read_u32();
  if (!length) return stored.size();
  return lrs_bound(*length, stored.size() - reader.position());
}

std::size_t decompress_lrs_into(std::span<const std::byte> stored, std::span<std::byte> out) {
  ByteReader reader(stored);
  const auto length = reader.read_u32();
  if (!length) {
    const std::size_t n = std::min(stored.size(), out.size());
    std::copy_n(stored.begin(), n, out.begin());
    return n;
  }
  return expand_stream(stored.subspan(reader.position()), *length, out);
}

}  // namespace vandrel::dat

namespace vandrel::dat {

std::uint64_t expanded_length_lrs(std::span<const std::byte> stored) {
  ByteReader reader(stored);
  const auto length = reader.read_u32();
  if (!length) return stored.size();
  const std::uint64_t declared = *length;
  const auto stream = stored.subspan(reader.position());
  std::uint64_t n = 0;
  std::size_t p = 0;
  unsigned flags = 0;
  int bits_left = 0;
  while (p < stream.size() && n < declared) {
    if (bits_left == 0) {
      flags = static_cast<unsigned>(stream[p++]);
      bits_left = 8;
    }
    const bool match = (flags & 0x80) != 0;
    flags <<= 1;
    --bits_left;
    if (!match) {
      if (p >= stream.size()) break;
      ++p;
      ++n;
      continue;
    }
    if (p + 1 >= stream.size()) break;
    const unsigned b0 = static_cast<unsigned>(stream[p]);
    const unsigned b1 = static_cast<unsigned>(stream[p + 1]);
    if (b0 + 256 * (b1 >> 4) == 0 || n == 0) break;
    p += 2;
    n += std::min<std::uint64_t>((b1 & 0x0F) + 2, declared - n);
  }
  return n;
}

DatResult<std::uint64_t> expand_lrs(std::span<const std::byte> stored, const PieceSink& sink) {
  ByteReader reader(stored);
  const auto length = reader.read_u32();
  if (!length) {
    if (!stored.empty()) {
      if (auto taken = sink(stored); !taken) return std::unexpected(std::move(taken.error()));
    }
    return stored.size();
  }
  const std::uint64_t declared = *length;
  const auto stream = stored.subspan(reader.position());

  // A match reaches back at most 4095 bytes: the buffer keeps that much of
  // the output before the piece being filled.
  constexpr std::size_t kHistory = 4096;
  thread_local std::vector<std::byte> buffer;
  buffer.resize(kHistory + kExpansionPiece);
  std::byte* out = buffer.data();
  std::size_t n = 0;       // the next byte of the buffer to write
  std::size_t sent = 0;    // the bytes of the buffer handed over already
  std::uint64_t base = 0;  // the output's position of buffer[0]
  std::byte first{};       // output byte 0, which matches reaching before the start copy
  const auto hand_over = [&]() -> DatResult<void> {
    if (n == sent) return {};
    auto taken = sink(std::span<const std::byte>(out + sent, n - sent));
    sent = n;
    return taken;
  };

  std::size_t p = 0;
  unsigned flags = 0;
  int bits_left = 0;
  while (p < stream.size() && base + n < declared) {
    // A token adds at most 17 bytes: a piece is handed over before it could
    // pass kExpansionPiece, and the buffer slides back to its history.
    if (n - sent >= kExpansionPiece - 32) {
      if (auto taken = hand_over(); !taken) return std::unexpected(std::move(taken.error()));
      std::memmove(out, out + n - kHistory, kHistory);
      base += n - kHistory;
      n = sent = kHistory;
    }
    if (bits_left == 0) {
      flags = static_cast<unsigned>(stream[p++]);
      bits_left = 8;
    }
    const bool match = (flags & 0x80) != 0;
    flags <<= 1;
    --bits_left;
    const std::uint64_t at = base + n;
    if (!match) {
      if (p >= stream.size()) break;
      if (at == 0) first = stream[p];
      out[n++] = stream[p++];
      continue;
    }
    if (p + 1 >= stream.size()) break;
    const unsigned b0 = static_cast<unsigned>(stream[p]);
    const unsigned b1 = static_cast<unsigned>(stream[p + 1]);
    const std::size_t distance = b0 + 256 * (b1 >> 4);
    if (distance == 0 || at == 0) break;
    p += 2;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>((b1 & 0x0F) + 2, declared - at));
    for (std::size_t i = 0; i < take; ++i) {
      // Before the first slide the buffer holds the output from its start.
      out[n] = distance <= at + i ? out[n - distance] : first;
      ++n;
    }
  }
  if (auto taken = hand_over(); !taken) return std::unexpected(std::move(taken.error()));
  return base + n;
}

}  // namespace vandrel::dat
