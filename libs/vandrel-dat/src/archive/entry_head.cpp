#include "vandrel/dat/archive/entry_head.hpp"

#include <algorithm>

#include "dat_expansion.hpp"
#include "vandrel/dat/compress/lzss.hpp"
#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"

namespace vandrel::dat {
namespace {

// A compressed DAT entry's head, expanded from the first blocks of its
// chain. Each token gives at least as many bytes as it takes (a literal one
// for one, a match two or more for two), so the tokens of the first `limit`
// bytes, with their flag bytes, lie within limit + limit / 8 + 2 stored
// bytes past the declared length. The output has room for one longest match
// past `limit`, since a match without room is not copied at all.
DatResult<Bytes> compressed_dat_head(const DatDatabase& db, const ArchiveEntry& entry,
                                     std::size_t limit) {
  constexpr std::size_t kLongestMatch = 17;
  const auto length = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(entry.stored_size, 4 + limit + limit / 8 + 2));
  VDR_TRY(const Bytes stored, db.read_file_data(static_cast<std::uint32_t>(entry.stored_offset), length));
  VDR_TRY(const std::uint32_t declared, declared_length(stored, entry.id));
  Bytes head(limit + kLongestMatch);
  const std::size_t produced = decompress_lrs_into(stored, head);
  // Stopping short of `limit` (and of the declared length) is where the
  // whole expansion stops too.
  if (produced < std::min<std::uint64_t>(declared, limit)) {
    return std::unexpected(short_expansion(entry.id, declared, produced));
  }
  head.resize(std::min(produced, limit));
  return head;
}

}  // namespace

DatResult<Bytes> read_entry_head(const Archive& archive, const ArchiveEntry& entry,
                                 std::size_t limit) {
  const auto* db = archive.dat();
  if (db != nullptr && entry.compressed()) return compressed_dat_head(*db, entry, limit);
  if (!entry.compressed()) {
    // A stored entry's content is its stored bytes.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, entry.stored_size));
    if (db != nullptr) return db->read_file_data(static_cast<std::uint32_t>(entry.stored_offset), n);
    Bytes head(n);
    if (auto read = archive.vra()->file().read_exact_at(head, entry.stored_offset); !read) {
      return std::unexpected(DatError(read.error()));
    }
    return head;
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
