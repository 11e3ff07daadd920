#pragma once
// What the readers of a compressed DAT entry (whole, in pieces, or its
// head) say of its stored bytes: the length they declare, and a shortfall.

#include <cstdint>
#include <span>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

// The declared length: the first four stored bytes (Corruption when there
// are fewer).
DatResult<std::uint32_t> declared_length(std::span<const std::byte> stored, std::uint32_t id);
// An expansion that gave fewer bytes than declared.
DatError short_expansion(std::uint32_t id, std::uint32_t declared, std::uint64_t produced);

}  // namespace vandrel::dat
