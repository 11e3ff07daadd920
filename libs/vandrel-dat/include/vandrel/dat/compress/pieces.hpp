#pragma once
// PieceSink: where an expansion that runs through a fixed buffer hands its
// output, piece by piece and in order. A piece is valid only during the
// call. An error the sink returns ends the expansion with that error.

#include <cstddef>
#include <functional>
#include <span>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

using PieceSink = std::function<DatResult<void>(std::span<const std::byte>)>;

// The most bytes a fixed-buffer expansion hands over at once.
inline constexpr std::size_t kExpansionPiece = 256u << 10;

}  // namespace vandrel::dat
