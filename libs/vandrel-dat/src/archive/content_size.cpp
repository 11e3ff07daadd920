#include "vandrel/dat/archive/content_size.hpp"

#include <fmt/format.h>

namespace vandrel::dat {

DatResult<std::uint64_t> entry_content_size(const Archive& archive, const ArchiveEntry& entry) {
  // A stored entry's content is its stored bytes, whatever else an index says.
  if (!entry.compressed()) return entry.stored_size;
  const auto* db = archive.dat();
  if (db == nullptr) return entry.size;
  if (entry.stored_size < 4) {
    return std::unexpected(DatError::corruption(fmt::format(
        "Compressed entry 0x{:08X} of {} bytes holds no declared length", entry.id,
        entry.stored_size)));
  }
  auto head = db->read_file_data(static_cast<std::uint32_t>(entry.stored_offset), 4);
  if (!head) return std::unexpected(std::move(head.error()));
  const auto& b = *head;
  return std::uint64_t{std::to_integer<std::uint32_t>(b[0])} |
         std::uint64_t{std::to_integer<std::uint32_t>(b[1])} << 8 |
         std::uint64_t{std::to_integer<std::uint32_t>(b[2])} << 16 |
         std::uint64_t{std::to_integer<std::uint32_t>(b[3])} << 24;
}

}  // namespace vandrel::dat
