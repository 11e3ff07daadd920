/*
 * Turns the index of either archive format, a DAT database or a VRA file, into uniform
 * ArchiveEntry records that carry namespace labels from a shared table. The walks call a visitor
 * once per entry in index order, and the visitor returns false to stop early. for_each_entry hands
 * entries to a caller, while list_entries collects all of them together with their labels.
 * read_entry_content uses the same records to fetch an entry's bytes, picking the DAT or VRA
 * reader again, so it needs the same provider the entry came from.
 */
#include "vandrel/tools/entry_walk.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vandrel/dat/compress/lzss.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::tools {
namespace {

// Index entries read per positioned read.
constexpr std::uint32_t kIndexChunk = 4096;

// The index of a label in the table, added when new. Archives hold a handful
// of namespaces, so a linear search beats any map.
std::uint32_t label_index(std::vector<std::string>& labels, std::string_view label) {
  // Repeated labels are found again, so every entry of one namespace shares a single index into
  // the table.
  const auto found = std::find(labels.begin(), labels.end(), label);
  if (found != labels.end()) return static_cast<std::uint32_t>(found - labels.begin());
  labels.emplace_back(label);
  return static_cast<std::uint32_t>(labels.size() - 1);
}

template <class Visit>
dat::DatResult<void> walk_dat(const dat::DatDatabase& db, std::vector<std::string>& labels,
                              Visit&& visit) {
  // A DAT file carries no per-entry namespace: one label comes from the header's dataset kind and
  // applies to every entry, and an unrecognised dataset gives kNoNamespace.
  const dat::DatasetKind kind = dat::dataset_kind(db.header());
  const auto dataset = dat::dataset_label(kind);
  const std::uint32_t ns = dataset ? label_index(labels, *dataset) : ArchiveEntry::kNoNamespace;
  for (const dat::DatFileEntry& file : db.files()) {
    const ArchiveEntry entry{
        .namespace_index = ns,
        .id = file.id,
        .type_code = static_cast<std::uint32_t>(file.file_type_in_dat(kind)),
        .flags = file.bit_flags,
        .stored_offset = file.offset,
        .stored_size = file.size,
        .size = file.size,
    };
    // Stopping early still returns success; the caller cannot tell a stopped walk from a finished
    // one.
    if (!visit(entry)) break;
  }
  return {};
}

template <class Visit>
dat::DatResult<void> walk_vra(const dat::VraReader& reader, std::vector<std::string>& labels,
                              Visit&& visit) {
  const std::uint32_t count = reader.header().entry_count;
  std::vector<std::byte> chunk;
  // The last namespace field seen and its index: consecutive entries share it.
  dat::ResourceNamespace::Bytes last_bytes{};
  std::uint32_t last_index = ArchiveEntry::kInvalidNamespace;
  bool have_last = false;
  // The index is read in chunks, for example 10000 entries become reads of 4096, 4096 and 1808
  // entries.
  for (std::uint32_t start = 0; start < count; start += kIndexChunk) {
    const std::uint32_t n = std::min(kIndexChunk, count - start);
    chunk.resize(std::size_t{n} * dat::kVraEntrySize);
    // start is widened to 64 bits before the multiplication, so large indexes do not overflow 32
    // bits; a file cut short inside the index fails the whole walk.
    VDR_TRY_VOID(reader.file().read_exact_at(
        chunk, reader.header().index_offset + std::uint64_t{start} * dat::kVraEntrySize));
    for (std::uint32_t i = 0; i < n; ++i) {
      VDR_TRY(const dat::VraEntry stored,
              dat::VraEntry::unpack(std::span(chunk).subspan(std::size_t{i} * dat::kVraEntrySize,
                                                             dat::kVraEntrySize)));
      // The raw namespace bytes are compared first, so the label lookup only runs when the field
      // changes between entries.
      if (!have_last || stored.namespace_bytes != last_bytes) {
        auto ns = stored.namespace_id();
        // A namespace field that does not parse is kept as kInvalidNamespace rather than failing
        // the walk; read_entry_content refuses such an entry later.
        last_index = ns ? label_index(labels, ns->as_str()) : ArchiveEntry::kInvalidNamespace;
        last_bytes = stored.namespace_bytes;
        have_last = true;
      }
      const ArchiveEntry entry{
          .namespace_index = last_index,
          .id = stored.file_id,
          .type_code = stored.type_id,
          .flags = stored.flags,
          .stored_offset = stored.offset,
          .stored_size = stored.comp_size,
          .size = stored.size,
      };
      if (!visit(entry)) return {};
    }
  }
  return {};
}

}  // namespace

std::string_view EntryList::label(const ArchiveEntry& entry) const {
  // An index outside the table gives an empty label, which entry_key prints as a bare id.
  if (entry.namespace_index >= labels.size()) return {};
  return labels[entry.namespace_index];
}

std::uint64_t EntryList::total_size() const {
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  return total;
}

dat::DatResult<void> for_each_entry(const Provider& provider, std::vector<std::string>& labels,
                                    const std::function<bool(const ArchiveEntry&)>& visit) {
  // A provider without a DAT database is taken to have a VRA reader.
  if (const auto* db = provider.dat()) return walk_dat(*db, labels, visit);
  return walk_vra(*provider.vra(), labels, visit);
}

dat::DatResult<EntryList> list_entries(const Provider& provider) {
  EntryList list;
  // A VRA's index was checked to lie inside the file at opening, so its
  // count is bounded by the file's size.
  list.entries.reserve(provider.dat() ? provider.dat()->files().size()
                                      : provider.vra()->header().entry_count);
  const auto keep = [&](const ArchiveEntry& entry) {
    list.entries.push_back(entry);
    return true;
  };
  if (const auto* db = provider.dat()) {
    VDR_TRY_VOID(walk_dat(*db, list.labels, keep));
  } else {
    VDR_TRY_VOID(walk_vra(*provider.vra(), list.labels, keep));
  }
  return list;
}

dat::DatResult<Bytes> read_entry_content(const Provider& provider, const ArchiveEntry& entry) {
  if (const auto* db = provider.dat()) {
    VDR_TRY(Bytes stored, db->read_file_data(static_cast<std::uint32_t>(entry.stored_offset),
                                             entry.stored_size));
    // Compressed DAT entries are LZSS-decompressed, so callers always receive the unpacked bytes.
    if (entry.compressed()) return dat::decompress_lrs(stored);
    return stored;
  }
  if (entry.namespace_index == ArchiveEntry::kInvalidNamespace) {
    return std::unexpected(dat::DatError::invalid_namespace(
        fmt::format("entry {:08X} has an invalid namespace field", entry.id)));
  }
  // The VraEntry is rebuilt from the fields walk_vra copied out of it, so read_entry_data sees the
  // same offset, sizes and flags.
  dat::VraEntry stored;
  stored.file_id = entry.id;
  stored.type_id = entry.type_code;
  stored.offset = entry.stored_offset;
  stored.size = entry.size;
  stored.comp_size = entry.stored_size;
  stored.flags = static_cast<std::uint8_t>(entry.flags);
  return provider.vra()->read_entry_data(stored);
}

std::string entry_key(std::string_view label, std::uint32_t id) {
  // For example, label "portal" and id 26 give "portal:0000001A".
  if (label.empty()) return fmt::format("{:08X}", id);
  return fmt::format("{}:{:08X}", label, id);
}

}  // namespace vandrel::tools
