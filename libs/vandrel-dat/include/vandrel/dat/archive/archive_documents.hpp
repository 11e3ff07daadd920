#pragma once
// The archive-level documents of the one record model (the records'
// own are in records/record_documents.hpp): the archive's meta document and
// an index entry, value by value into a RecordSink.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/records/record_sink.hpp"

namespace vandrel::dat {

// What the meta document tells: the archive's header facts and, for a VRA,
// each namespace label with its count (namespace_counts: reads the index).
struct ArchiveMeta {
  const Archive* archive = nullptr;
  std::map<std::string, std::uint64_t> namespaces;  // a VRA's; empty for a DAT
};
// Fails with namespace_counts' errors.
DatResult<ArchiveMeta> read_archive_meta(const Archive& archive);

// The meta document, as `meta --json` prints it: {"provider": "DAT" or
// "VRA", "file_count": n, then a DAT's "magic", "block_size", "dataset" and
// "namespace" (the dataset's label or null), or a VRA's "version",
// "index_offset", "metadata_size" and "namespaces": [{"label", "entries"}]
// in ascending byte order of the labels}.
void describe_meta(RecordSink& out, const ArchiveMeta& meta);

// The label an index entry's type code is given: in a DAT the type's label
// ("Texture (DDS/JPG)"), in a VRA the label with the code beside it
// ("Texture (DDS/JPG) (0x00000006)", "Unknown (0x0000ABCD)").
std::string entry_type_label(const Archive& archive, std::uint32_t type_code);

// The members of an index entry as `list --jsonl` and `info --json` write
// them, without the braces: a VRA's "namespace" (the label), then "id",
// "type" (the code), "label" (entry_type_label), "size", a VRA's "stored_size",
// "offset" (a DAT's first block, a VRA's byte offset) and "flags".
void describe_entry_members(RecordSink& out, const Archive& archive, std::string_view label,
                            const ArchiveEntry& entry);
// The same as one object.
void describe_entry(RecordSink& out, const Archive& archive, std::string_view label,
                    const ArchiveEntry& entry);
// One entry as `info --json` prints it: describe_entry's members and, for a
// VRA entry, "pruned" and "compressed" (its stored flags).
void describe_entry_info(RecordSink& out, const Archive& archive, std::string_view label,
                         const ArchiveEntry& entry);

}  // namespace vandrel::dat
