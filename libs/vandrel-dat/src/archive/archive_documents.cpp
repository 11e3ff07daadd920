/*
 * Turns an opened archive into records for a RecordSink. read_archive_meta gathers what takes
 * archive reads, which is the entry count per namespace and is done only for a VRA archive, and
 * describe_meta writes the archive's object from that. describe_entry and describe_entry_info
 * write one entry and share its common members. A DAT archive shows its header's magic, block size
 * and dataset, while a VRA archive shows version, index offset, metadata size and namespaces.
 */
#include "vandrel/dat/archive/archive_documents.hpp"

#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/vra/vra_format.hpp"

namespace vandrel::dat {

DatResult<ArchiveMeta> read_archive_meta(const Archive& archive) {
  // The meta keeps a pointer to the archive, so the archive must outlive it until describe_meta.
  ArchiveMeta meta{&archive, {}};
  if (archive.vra()) {
    auto counted = namespace_counts(archive);
    // A failed count is returned as is, so no meta is ever built with partial namespaces.
    if (!counted) return std::unexpected(std::move(counted.error()));
    meta.namespaces = std::move(*counted);
  }
  return meta;
}

void describe_meta(RecordSink& out, const ArchiveMeta& meta) {
  const Archive& archive = *meta.archive;
  const auto* db = archive.dat();
  out.begin_object();
  out.key("provider");
  out.text(archive.kind_text());
  out.key("file_count");
  // For VRA this is the header's entry_count, not a count of the index actually walked.
  out.unsigned_integer(db ? db->files().size() : archive.vra()->header().entry_count);
  if (db) {
    const auto& h = db->header();
    out.key("magic");
    out.unsigned_integer(h.magic);
    out.key("block_size");
    out.unsigned_integer(h.block_size);
    out.key("dataset");
    out.unsigned_integer(h.dataset);
    out.key("namespace");
    // The key is always written; a dataset without a label gives null.
    if (auto label = dataset_label(dataset_kind(h))) {
      out.text(*label);
    } else {
      out.null();
    }
  } else {
    const auto& h = archive.vra()->header();
    out.key("version");
    out.unsigned_integer(h.version);
    out.key("index_offset");
    out.unsigned_integer(h.index_offset);
    out.key("metadata_size");
    out.unsigned_integer(h.metadata_size);
    out.key("namespaces");
    out.begin_array();
    for (const auto& [label, count] : meta.namespaces) {
      out.begin_object();
      out.key("label");
      out.text(label);
      out.key("entries");
      out.unsigned_integer(count);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

std::string entry_type_label(const Archive& archive, std::uint32_t type_code) {
  // The same code reads differently by kind: VRA codes go through type_code_label, DAT codes are
  // cast to DatFileType.
  if (archive.vra()) return type_code_label(type_code);
  return std::string(label(static_cast<DatFileType>(type_code)));
}

// Writes members only, so the caller opens and closes the object; namespace and stored_size appear
// only for VRA.
void describe_entry_members(RecordSink& out, const Archive& archive, std::string_view label,
                            const ArchiveEntry& entry) {
  const bool vra = archive.vra() != nullptr;
  if (vra) {
    out.key("namespace");
    out.text(label);
  }
  out.key("id");
  out.id(entry.id);
  out.key("type");
  out.unsigned_integer(entry.type_code);
  out.key("label");
  out.text(entry_type_label(archive, entry.type_code));
  out.key("size");
  out.unsigned_integer(entry.size);
  if (vra) {
    out.key("stored_size");
    out.unsigned_integer(entry.stored_size);
  }
  out.key("offset");
  out.unsigned_integer(entry.stored_offset);
  out.key("flags");
  out.unsigned_integer(entry.flags);
}

void describe_entry(RecordSink& out, const Archive& archive, std::string_view label,
                    const ArchiveEntry& entry) {
  out.begin_object();
  describe_entry_members(out, archive, label, entry);
  out.end_object();
}

void describe_entry_info(RecordSink& out, const Archive& archive, std::string_view label,
                         const ArchiveEntry& entry) {
  out.begin_object();
  describe_entry_members(out, archive, label, entry);
  if (archive.vra() != nullptr) {
    out.key("pruned");
    // Both booleans come from the flag bits: flags 0x05 gives pruned and compressed both true.
    out.boolean((entry.flags & kVraFlagPruned) != 0);
    out.key("compressed");
    out.boolean((entry.flags & kVraFlagCompressed) != 0);
  }
  out.end_object();
}

}  // namespace vandrel::dat
