#pragma once
// The first bytes of an entry's content, read without the rest: what a
// listing needs to name a record by its head (native_extension) however
// large the record is.

#include <cstddef>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::dat {

// The first `limit` bytes of the content read_entry_content gives (fewer
// when it is shorter). A stored entry is read by one bounded positioned read
// (a DAT's along the first blocks of its chain); a compressed one is
// expanded piece by piece until `limit` bytes are out, and no further. Fails
// as reading those bytes fails.
DatResult<Bytes> read_entry_head(const Archive& archive, const ArchiveEntry& entry,
                                 std::size_t limit);

}  // namespace vandrel::dat
