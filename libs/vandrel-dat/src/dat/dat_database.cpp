/*
 * Opens a DAT archive and serves its files by id. The header is read at a fixed offset, and its
 * block size and root offset drive a walk of the directory into a sorted map. get_file looks an id
 * up in that map, reads the entry's bytes through its block chain and expands them when the entry
 * is flagged compressed. The file, its length, the header and the map are moved into the database
 * together, so each later read uses the same length and block size.
 */
#include "vandrel/dat/dat/dat_database.hpp"

#include "vandrel/dat/compress/lzss.hpp"
#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {

DatResult<DatDatabase> DatDatabase::open(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(DatError::path_error(path, file.error()));
  return from_source(std::move(*file));
}

DatResult<DatHeader> read_dat_header(const File& file, std::uint64_t len) {
  // Clamped to the bytes the file holds past the header offset, so a short file hands unpack fewer
  // bytes and fails there instead of reading beyond the end.
  std::vector<std::byte> raw(
      len > kDatHeaderOffset ? std::min<std::uint64_t>(kDatHeaderSize, len - kDatHeaderOffset) : 0);
  VDR_TRY_VOID(file.read_exact_at(raw, kDatHeaderOffset));
  return DatHeader::unpack(raw);
}

DatResult<DatDatabase> DatDatabase::from_source(File file) {
  VDR_TRY(const std::uint64_t len, file.len());
  VDR_TRY(DatHeader header, read_dat_header(file, len));
  VDR_TRY(DirectoryMap files, out_of_memory_as_error([&] {
            return read_directory(file, header.block_size, len, header.root_offset);
          }));
  return DatDatabase(std::move(file), len, header, std::move(files));
}

DatResult<std::vector<std::byte>> DatDatabase::read_file_data(std::uint32_t offset,
                                                              std::uint32_t length) const {
  return BlockChainReader(file_, header_.block_size, file_len_).read(offset, length);
}

DatResult<std::vector<std::byte>> DatDatabase::get_file(std::uint32_t id) const {
  const DatFileEntry* entry = files_.find(id);
  if (!entry) return std::unexpected(DatError::not_found(id));
  VDR_TRY(auto stored, read_file_data(entry->offset, entry->size));
  if (!entry->compressed()) return stored;
  return out_of_memory_as_error(
      [&]() -> DatResult<std::vector<std::byte>> { return decompress_lrs(stored); });
}

}  // namespace vandrel::dat
