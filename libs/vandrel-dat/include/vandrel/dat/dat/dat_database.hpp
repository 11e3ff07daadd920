#pragma once
// DatDatabase: an open DAT archive, its header and its whole directory.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/directory.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/file.hpp"

namespace vandrel::dat {

// The header at 0x140 of a file `len` bytes long, read as far as the file
// holds it, so that a short file fails in the context of the first missing
// field (BinRead); Io when it cannot be read.
DatResult<DatHeader> read_dat_header(const File& file, std::uint64_t len);

class DatDatabase {
 public:
  // Opens the file, reads the header at 0x140 and loads the whole directory.
  // Errors: PathError (cannot open), BinRead (short header), Io, Corruption
  // (a directory that loops or nests without end).
  static DatResult<DatDatabase> open(const std::filesystem::path& path);
  // The same over an open file, which the database takes over.
  static DatResult<DatDatabase> from_source(File file);

  const DatHeader& header() const { return header_; }
  const DirectoryMap& files() const { return files_; }
  // The open file, for positioned reads of whole runs of blocks.
  const File& file() const { return file_; }
  // The file's length, taken once at opening.
  std::uint64_t file_len() const { return file_len_; }

  // The content of a file, decompressed when its entry is flagged.
  // Errors: NotFound, Io.
  DatResult<std::vector<std::byte>> get_file(std::uint32_t id) const;
  // The stored bytes along a chain (see BlockChainReader).
  DatResult<std::vector<std::byte>> read_file_data(std::uint32_t offset,
                                                   std::uint32_t length) const;

 private:
  DatDatabase(File file, std::uint64_t file_len, DatHeader header, DirectoryMap files)
      : file_(std::move(file)), file_len_(file_len), header_(header), files_(std::move(files)) {}
  File file_;
  std::uint64_t file_len_;  // taken once at opening
  DatHeader header_;
  DirectoryMap files_;
};

}  // namespace vandrel::dat
