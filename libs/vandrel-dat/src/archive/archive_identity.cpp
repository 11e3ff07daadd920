#include "vandrel/dat/archive/archive_identity.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"

namespace vandrel::dat {
namespace {

void put_u64(std::array<unsigned char, 40>& out, std::size_t at, std::uint64_t v) {
  for (std::size_t k = 0; k < 8; ++k) out[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

}  // namespace

DatResult<ArchiveIdentity> archive_identity(const Archive& archive, const EntryList& list) {
  // The file the archive has open: its path may be relative to a directory
  // the caller has since left.
  const int fd = archive.dat() ? archive.dat()->file().fd() : archive.vra()->file().fd();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(DatError::path_error(archive.path(), IoError::from_errno(errno)));
  }
  ArchiveIdentity identity{static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec), 0};
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  std::array<unsigned char, 40> fields{};
  for (const ArchiveEntry& e : list.entries) {
    // The label with its length, so that labels and numbers cannot run together.
    const std::string_view label = list.label(e);
    put_u64(fields, 0, label.size());
    XXH3_64bits_update(&state, fields.data(), 8);
    XXH3_64bits_update(&state, label.data(), label.size());
    put_u64(fields, 0, std::uint64_t{e.id} << 32 | e.type_code);
    put_u64(fields, 8, e.flags);
    put_u64(fields, 16, e.stored_offset);
    put_u64(fields, 24, e.stored_size);
    put_u64(fields, 32, e.size);
    XXH3_64bits_update(&state, fields.data(), fields.size());
  }
  identity.index_hash = XXH3_64bits_digest(&state);
  return identity;
}

}  // namespace vandrel::dat
