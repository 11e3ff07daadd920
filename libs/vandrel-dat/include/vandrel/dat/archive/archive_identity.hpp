#pragma once
// ArchiveIdentity: what tells one version of an archive from another without
// reading its contents: the file's size and modification time, and a hash of
// its index (every entry's namespace label, id, type code, flags, stored
// place and sizes, in index order). Two builds of one archive that differ in
// any entry's place or size have different hashes.

#include <cstdint>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

struct ArchiveIdentity {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;  // since 1970, UTC
  std::uint64_t index_hash = 0;    // XXH3, 64 bits
};

// Errors: Io, when the archive's open file cannot be examined.
DatResult<ArchiveIdentity> archive_identity(const Archive& archive, const EntryList& list);

}  // namespace vandrel::dat
