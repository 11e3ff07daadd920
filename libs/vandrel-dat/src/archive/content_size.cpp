#include "vandrel/dat/archive/content_size.hpp"

#include "dat_expansion.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

DatResult<std::uint64_t> entry_content_size(const Archive& archive, const ArchiveEntry& entry) {
  // A stored entry's content is its stored bytes, whatever else an index says.
  if (!entry.compressed()) return entry.stored_size;
  const auto* db = archive.dat();
  if (db == nullptr) return entry.size;
  // Fewer than four stored bytes declare nothing, however they would read.
  if (entry.stored_size < 4) return declared_length(Bytes(entry.stored_size), entry.id);
  VDR_TRY(const Bytes head, db->read_file_data(static_cast<std::uint32_t>(entry.stored_offset), 4));
  return declared_length(head, entry.id);
}

}  // namespace vandrel::dat
