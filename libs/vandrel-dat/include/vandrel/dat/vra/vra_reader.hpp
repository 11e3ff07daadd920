#pragma once
// VraReader: a validated, read-only VRA archive. Opening reads the header and
// the namespace metadata; the index stays on disk and a lookup reads only the
// entries its halving search probes.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "vandrel/dat/compress/zstd.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/vra/vra_format.hpp"

namespace vandrel::dat {

class VraReader {
 public:
  static DatResult<VraReader> open(const std::filesystem::path& path);
  // Validates the header and the metadata of an open file, which the reader takes over.
  static DatResult<VraReader> from_source(File file);

  const VraHeader& header() const { return header_; }
  const std::vector<VraNamespaceIndexEntry>& namespace_spans() const { return spans_; }
  std::uint64_t file_len() const { return file_len_; }
  const File& file() const { return file_; }

  // The entry at an index position; callers keep below the header's entry_count.
  DatResult<VraEntry> read_entry_at(std::uint32_t index) const;
  DatResult<VraEntry> find_entry_with_namespace_id(const ResourceNamespace& ns,
                                                   std::uint32_t file_id) const;
  // The lookup of an archive holding exactly one namespace.
  DatResult<VraEntry> find_entry(std::uint32_t file_id) const;
  // Whether the entry's stored bytes lie inside the archive.
  DatResult<void> check_entry_range(const VraEntry& entry) const;
  // Copies the stored bytes of an entry (checked with check_entry_range) into
  // a file at offset 0 without holding them in memory; for an entry stored as
  // is they are its content. Fails with the read or write error.
  std::expected<void, IoError> copy_stored_data(const VraEntry& entry, const File& out) const;
  // The entry's content, expanded when it is stored compressed.
  DatResult<std::vector<std::byte>> read_entry_data(const VraEntry& entry) const;

 private:
  VraReader(File file, VraHeader header, std::vector<VraNamespaceIndexEntry> spans,
            std::uint64_t file_len)
      : file_(std::move(file)), header_(header), spans_(std::move(spans)), file_len_(file_len) {}

  File file_;
  VraHeader header_;
  std::vector<VraNamespaceIndexEntry> spans_;
  std::uint64_t file_len_;
};

}  // namespace vandrel::dat
