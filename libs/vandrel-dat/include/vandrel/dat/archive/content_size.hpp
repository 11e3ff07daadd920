#pragma once
// The size of an entry's content without reading the content: a stored
// entry's is its stored size, a compressed VRA entry's is in the index, and
// a compressed DAT entry's is declared in its first four stored bytes (read
// alone here).

#include <cstdint>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::dat {

// The content's length as `read_entry_content` gives it for an undamaged
// entry; fails as reading the entry's first bytes fails, or with Corruption
// "Compressed entry 0x{:08X} of {} bytes holds no declared length".
DatResult<std::uint64_t> entry_content_size(const Archive& archive, const ArchiveEntry& entry);

}  // namespace vandrel::dat
