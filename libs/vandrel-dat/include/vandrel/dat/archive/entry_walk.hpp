#pragma once
// The entry walk: every entry of an open archive (DAT or VRA) in index order,
// as small fixed-size values, and the reading of one entry's content exactly
// as `export` writes it.
//
// Order: a DAT lists its entries by ascending id; a VRA lists them as its
// index stores them (namespace, then id, for a well-formed archive; the walk
// does not re-sort or check the order).
//
// Namespace labels are held once per archive in EntryList::labels; an entry
// refers to its label by index, so a million entries cost one vector of
// 32-byte values and no allocation per entry.
//   - DAT: every entry carries the dataset's label ("eor/portal", "eor/cell")
//     or, for a dataset without one, kNoNamespace (label "").
//   - VRA: the label is taken from the entry's own stored namespace field.
//     An entry whose field is not a valid label (not zero-padded, empty, not
//     UTF-8) is still listed, with kInvalidNamespace (label ""); no lookup by
//     label can reach it, so read_entry_content fails for it with
//     InvalidNamespace ("Invalid namespace: entry {ID:08X} has an invalid
//     namespace field").

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/compress/pieces.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/directory.hpp"
#include "vandrel/dat/vra/vra_format.hpp"

namespace vandrel::dat {

struct ArchiveEntry {
  static constexpr std::uint32_t kNoNamespace = 0xFFFFFFFF;
  static constexpr std::uint32_t kInvalidNamespace = 0xFFFFFFFE;

  std::uint32_t namespace_index = kNoNamespace;  // into EntryList::labels, or one of the above
  std::uint32_t id = 0;
  // DAT: the code of the file-type rule for the dataset (0 when it names no
  // type); VRA: the code as stored.
  std::uint32_t type_code = 0;
  // DAT: the directory's bit flags (bit 0: compressed); VRA: the stored flags
  // (kVraFlagCompressed, kVraFlagPruned, ...).
  std::uint32_t flags = 0;
  // DAT: the first block of the chain; VRA: the byte offset of the stored data.
  std::uint64_t stored_offset = 0;
  // Stored bytes: DAT along the chain, VRA the stored (possibly zstd) size.
  std::uint32_t stored_size = 0;
  // Content bytes. VRA: as stored. DAT: the declared length of a compressed
  // entry (its first u32, read only when the entry's content is read; here
  // the stored size) -- treat it as an estimate for a compressed DAT entry.
  std::uint32_t size = 0;

  bool compressed() const { return (flags & 1u) != 0; }
};

// A DAT directory entry as the walk gives it: the type by the rule of the
// dataset `kind`, the label index `namespace_index` (the dataset's label, or
// kNoNamespace). For a caller serving a DAT's directory in place, by index.
ArchiveEntry dat_archive_entry(const DatFileEntry& file, DatasetKind kind,
                               std::uint32_t namespace_index);
// A VRA index entry as the walk gives it, under the label index
// `namespace_index`.
ArchiveEntry vra_archive_entry(const VraEntry& stored, std::uint32_t namespace_index);

// Whether the entry is marked pruned. Only a VRA entry can be: a DAT's
// directory flags mean other things.
bool is_pruned(const Archive& archive, const ArchiveEntry& entry);

struct EntryList {
  std::vector<std::string> labels;  // distinct namespace labels, in first-seen order
  std::vector<ArchiveEntry> entries;  // in index order

  // The entry's namespace label, "" for kNoNamespace and kInvalidNamespace.
  std::string_view label(const ArchiveEntry& entry) const;
};

// Lists every entry. DAT: from the directory loaded at opening (no I/O).
// VRA: reads the index in large positioned reads; fails with the read error
// (Io, BinRead) when the index cannot be read.
DatResult<EntryList> list_entries(const Archive& archive);

// The same entries one at a time, holding no list: a DAT's are made from
// the directory loaded at opening, a VRA's index is read a few thousand
// entries per positioned read. For callers that take the entries as they go
// (an iterator in another language over a million of them). The archive
// must outlive the cursor; one cursor is for one thread.
class EntryCursor {
 public:
  explicit EntryCursor(const Archive& archive);
  EntryCursor(EntryCursor&&) noexcept;
  EntryCursor& operator=(EntryCursor&&) noexcept;
  ~EntryCursor();

  // The next entry (valid until the following call), or nullptr after the
  // last. A VRA's index that cannot be read fails the call as it fails
  // list_entries; the cursor stays where it was.
  DatResult<const ArchiveEntry*> next();
  // The labels met so far: every entry given so far indexes into them.
  const std::vector<std::string>& labels() const;
  std::string_view label(const ArchiveEntry& entry) const;
  // The entries not yet given.
  std::uint64_t remaining() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Puts the entries in the order their stored bytes lie in the file (by
// stored offset; entries at one offset keep their order): reading every
// content in this order is one pass over the file, however the archive's
// writer scattered them.
void sort_by_storage(EntryList& list);

// One entry's content as `export` writes it: a compressed DAT entry
// expanded, a zstd VRA entry decompressed; the errors are those `export`
// reports for the same entry (Io, Corruption for a range outside the file,
// DecompressionFailed, ...). Whole-archive work passes no damage on as
// content, so two readings are stricter than export's:
//   - a compressed DAT entry must expand to exactly its declared length
//     (Corruption "Decompressed size mismatch for 0x{:08X}: expected {}, got
//     {}", or "Compressed entry 0x{:08X} of {} bytes holds no declared
//     length");
//   - a compressed VRA entry must be exactly one zstd frame (Corruption
//     "Entry 0x{:08X} is not stored as exactly one zstd frame").
// Safe to call from several threads at once (positioned reads only). `entry`
// must come from a walk over this archive. With `ahead`, a DAT entry's chain
// is read through that read-ahead window: the same bytes and errors, and one
// read of the file serves many entries taken in the order they lie in it
// (see sort_by_storage).
DatResult<Bytes> read_entry_content(const Archive& archive, const ArchiveEntry& entry,
                                    ChainReadAhead* ahead = nullptr);

// The same content with the same errors, handed to `sink` in pieces through
// fixed buffers: however large an entry says it is, a call holds no more
// than a compressed DAT entry's stored bytes (which lie in the file) and a
// few MiB besides. A piece is valid only during the call; the sink's error
// ends the read with it, and pieces handed over before an error are to be
// dropped.
DatResult<void> read_entry_pieces(const Archive& archive, const ArchiveEntry& entry,
                                       const PieceSink& sink);

// Each distinct namespace label of the archive's entries, in ascending byte
// order, with how many entries it holds: what `meta` tells of a VRA. A VRA
// entry whose namespace field is no valid label fails it with the error
// reading that entry by its label gives (InvalidNamespace); the listing's
// errors pass unchanged.
DatResult<std::map<std::string, std::uint64_t>> namespace_counts(const Archive& archive);

// The namespace labels of the archive at `path` (found as Archive::locate
// finds it) from its headers alone, neither index nor directory read: a
// VRA's from its namespace table, in the table's order; a DAT's dataset
// label, none for a dataset without one or a header without the DAT magic.
// Quick whatever the archive holds, for listings such as shell completion.
DatResult<std::vector<std::string>> namespace_labels_of(const std::filesystem::path& path);

// Marks each entry whose namespace and id an earlier entry of the index
// already has (an entry without a readable namespace is never marked): the
// whole-archive work keeps the first and skips the repeats, so that one
// (namespace, id) never gives two files or two sets of rows.
std::vector<bool> repeated_entries(std::span<const ArchiveEntry> entries);

// How the whole-archive commands name an entry: "{label}:{ID:08X}", or
// "{ID:08X}" for an empty label.
std::string entry_key(std::string_view label, std::uint32_t id);

}  // namespace vandrel::dat
