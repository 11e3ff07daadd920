#pragma once
// Decoder of compressed DAT entries: a u32 declared length, then groups of a
// flag byte (most significant bit first; 0 = literal byte, 1 = match) and up
// to eight tokens. A match is b0, b1: distance = b0 + 256 * (b1 >> 4),
// count = (b1 & 0x0F) + 2.

#include <cstdint>
#include <span>
#include <vector>

#include "vandrel/dat/compress/pieces.hpp"

namespace vandrel::dat {

// Never fails: decoding stops at the first token that cannot be completed and
// the bytes produced so far are the result. Inputs shorter than 4 bytes are
// returned unchanged.
std::vector<std::byte> decompress_lrs(std::span<const std::byte> stored);

// The most bytes decompress_lrs can give for these stored bytes: the declared
// length, capped by what the token stream can expand to (eight times its
// length).
std::uint64_t lrs_capacity(std::span<const std::byte> stored);

// What decompress_lrs gives, written into `out` and cut at its end: the
// number of bytes produced. With `out` of lrs_capacity bytes or more the
// bytes are decompress_lrs's; nothing is allocated.
std::size_t decompress_lrs_into(std::span<const std::byte> stored, std::span<std::byte> out);

// The length of what decompress_lrs gives, found from the tokens alone (how
// many bytes a match copies never depends on what it copies): nothing is
// expanded or held.
std::uint64_t expanded_length_lrs(std::span<const std::byte> stored);

// The same bytes decompress_lrs gives, handed to `sink` in pieces of at most
// kExpansionPiece bytes through a fixed buffer (the last 4 KiB of output is
// all a match can reach back to), so memory does not follow the declared
// length. Returns the number of bytes produced; fails only with the sink's
// error.
DatResult<std::uint64_t> expand_lrs(std::span<const std::byte> stored, const PieceSink& sink);

}  // namespace vandrel::dat
