#pragma once
// Decoder of compressed DAT entries: a u32 declared length, then groups of a
// flag byte (most significant bit first; 0 = literal byte, 1 = match) and up
// to eight tokens. A match is b0, b1: distance = b0 + 256 * (b1 >> 4),
// count = (b1 & 0x0F) + 2.

#include <span>
#include <vector>

namespace vandrel::dat {

// Never fails: decoding stops at the first token that cannot be completed and
// the bytes produced so far are the result. Inputs shorter than 4 bytes are
// returned unchanged.
std::vector<std::byte> decompress_lrs(std::span<const std::byte> stored);

}  // namespace vandrel::dat
