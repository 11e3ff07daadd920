#include "vandrel/dat/archive/entry_head.hpp"

#include <algorithm>

#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"

namespace vandrel::dat {

DatResult<Bytes> read_entry_head(const Archive& archive, const ArchiveEntry& entry,
                                 std::size_t limit) {
  if (!entry.compressed()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, entry.size));
    if (const auto* db = archive.dat()) {
      return db->read_file_data(static_cast<std::uint32_t>(entry.stored_offset), n);
    }
    if (const auto* vra = archive.vra()) {
      Bytes head(n);
      if (auto read = vra->file().read_exact_at(head, entry.stored_offset); !read) {
        return std::unexpected(DatError(read.error()));
      }
      return head;
    }
  }
  Bytes head;
  auto read = read_entry_pieces(archive, entry, [&](std::span<const std::byte> piece) -> DatResult<void> {
    head.insert(head.end(), piece.begin(), piece.begin() + std::min(piece.size(), limit - head.size()));
    if (head.size() == limit) return std::unexpected(DatError::stopped());
    return {};
  });
  if (!read && read.error().kind() != DatErrorKind::Stopped) return std::unexpected(std::move(read.error()));
  return head;
}

}  // namespace vandrel::dat
