#include "vandrel/dat/archive/entry_walk.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "vandrel/dat/compress/lzss.hpp"
#include "vandrel/dat/compress/zstd.hpp"
#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
// Named, not anonymous: the cursor's state, a class of the header, holds a
// label table.
namespace entry_walk_detail {

// Index entries read per positioned read.
constexpr std::uint32_t kIndexChunk = 4096;

// Heterogeneous lookup: a label found by its view, without a copy.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The index of a label in the table, added when new. Archives hold a handful
// of namespaces, searched in a row; a damaged index may give every entry a
// label of its own, so past a few they are found through a hash map.
class LabelTable {
 public:
  explicit LabelTable(std::vector<std::string>& labels) : labels_(labels) {
    if (labels_.size() > kRow) index_all();
  }
  std::uint32_t index_of(std::string_view label) {
    if (map_.empty()) {
      const auto found = std::find(labels_.begin(), labels_.end(), label);
      if (found != labels_.end()) return static_cast<std::uint32_t>(found - labels_.begin());
    } else if (const auto found = map_.find(label); found != map_.end()) {
      return found->second;
    }
    labels_.emplace_back(label);
    if (!map_.empty()) {
      map_.emplace(labels_.back(), static_cast<std::uint32_t>(labels_.size() - 1));
    } else if (labels_.size() > kRow) {
      index_all();
    }
    return static_cast<std::uint32_t>(labels_.size() - 1);
  }

 private:
  static constexpr std::size_t kRow = 16;
  void index_all() {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      map_.emplace(labels_[i], static_cast<std::uint32_t>(i));
    }
  }
  std::vector<std::string>& labels_;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> map_;
};

}  // namespace entry_walk_detail

using entry_walk_detail::kIndexChunk;
using entry_walk_detail::LabelTable;

ArchiveEntry dat_archive_entry(const DatFileEntry& file, DatasetKind kind,
                               std::uint32_t namespace_index) {
  return {
      .namespace_index = namespace_index,
      .id = file.id,
      .type_code = static_cast<std::uint32_t>(file.file_type_in_dat(kind)),
      .flags = file.bit_flags,
      .stored_offset = file.offset,
      .stored_size = file.size,
      .size = file.size,
  };
}

ArchiveEntry vra_archive_entry(const VraEntry& stored, std::uint32_t namespace_index) {
  return {
      .namespace_index = namespace_index,
      .id = stored.file_id,
      .type_code = stored.type_id,
      .flags = stored.flags,
      .stored_offset = stored.offset,
      .stored_size = stored.comp_size,
      .size = stored.size,
  };
}

bool is_pruned(const Archive& archive, const ArchiveEntry& entry) {
  return archive.vra() != nullptr && (entry.flags & kVraFlagPruned) != 0;
}

std::string_view EntryList::label(const ArchiveEntry& entry) const {
  if (entry.namespace_index >= labels.size()) return {};
  return labels[entry.namespace_index];
}

// The cursor's state, behind a pointer so that the label table's reference
// to the labels survives a move of the cursor.
struct EntryCursor::State {
  explicit State(const Archive& a) : archive(a), table(labels) {}

  const Archive& archive;
  std::vector<std::string> labels;
  LabelTable table;
  std::uint64_t count = 0;
  std::uint64_t next = 0;
  ArchiveEntry current;
  // DAT: the dataset's kind and the label index every entry carries.
  DatasetKind kind{};
  std::uint32_t dat_namespace = ArchiveEntry::kNoNamespace;
  // VRA: the index entries [chunk_start, chunk_start + chunk_count) as read,
  // and the last namespace field seen with its index (consecutive entries
  // share it).
  std::vector<std::byte> chunk;
  std::uint64_t chunk_start = 0;
  std::uint32_t chunk_count = 0;
  ResourceNamespace::Bytes last_bytes{};
  std::uint32_t last_index = ArchiveEntry::kInvalidNamespace;
  bool have_last = false;
};

EntryCursor::EntryCursor(const Archive& archive) : state_(std::make_unique<State>(archive)) {
  State& s = *state_;
  if (const auto* db = archive.dat()) {
    s.count = db->files().size();
    s.kind = dataset_kind(db->header());
    if (const auto dataset = dataset_label(s.kind)) s.dat_namespace = s.table.index_of(*dataset);
  } else {
    // A VRA's index was checked to lie inside the file at opening, so its
    // count is bounded by the file's size.
    s.count = archive.vra()->header().entry_count;
  }
}

EntryCursor::EntryCursor(EntryCursor&&) noexcept = default;
EntryCursor& EntryCursor::operator=(EntryCursor&&) noexcept = default;
EntryCursor::~EntryCursor() = default;

DatResult<const ArchiveEntry*> EntryCursor::next() {
  State& s = *state_;
  if (s.next >= s.count) return nullptr;
  if (const auto* db = s.archive.dat()) {
    s.current = dat_archive_entry(db->files().begin()[static_cast<std::ptrdiff_t>(s.next++)],
                                  s.kind, s.dat_namespace);
    return &s.current;
  }
  const VraReader& reader = *s.archive.vra();
  if (s.next >= s.chunk_start + s.chunk_count) {
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kIndexChunk, s.count - s.next));
    s.chunk.resize(std::size_t{n} * kVraEntrySize);
    VDR_TRY_VOID(reader.file().read_exact_at(
        s.chunk, reader.header().index_offset + s.next * kVraEntrySize));
    s.chunk_start = s.next;
    s.chunk_count = n;
  }
  const VraEntry stored = VraEntry::decode(
      std::span(s.chunk)
          .subspan(static_cast<std::size_t>(s.next - s.chunk_start) * kVraEntrySize)
          .first<kVraEntrySize>());
  ++s.next;
  if (!s.have_last || stored.namespace_bytes != s.last_bytes) {
    auto ns = stored.namespace_id();
    s.last_index = ns ? s.table.index_of(ns->as_str()) : ArchiveEntry::kInvalidNamespace;
    s.last_bytes = stored.namespace_bytes;
    s.have_last = true;
  }
  s.current = vra_archive_entry(stored, s.last_index);
  return &s.current;
}

const std::vector<std::string>& EntryCursor::labels() const { return state_->labels; }

std::string_view EntryCursor::label(const ArchiveEntry& entry) const {
  if (entry.namespace_index >= state_->labels.size()) return {};
  return state_->labels[entry.namespace_index];
}

std::uint64_t EntryCursor::remaining() const { return state_->count - state_->next; }

void sort_by_storage(EntryList& list) {
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const ArchiveEntry& a, const ArchiveEntry& b) {
                     return a.stored_offset < b.stored_offset;
                   });
}

DatResult<EntryList> list_entries(const Archive& archive) {
  EntryCursor cursor(archive);
  EntryList list;
  list.entries.reserve(static_cast<std::size_t>(cursor.remaining()));
  while (true) {
    VDR_TRY(const ArchiveEntry* entry, cursor.next());
    if (!entry) break;
    list.entries.push_back(*entry);
  }
  list.labels = cursor.labels();
  return list;
}

std::vector<bool> repeated_entries(std::span<const ArchiveEntry> entries) {
  std::vector<bool> repeated(entries.size(), false);
  const auto key = [&](std::size_t i) {
    return std::uint64_t{entries[i].namespace_index} << 32 | entries[i].id;
  };
  // A sound index lists its entries by namespace (met in that order), then id.
  bool ascending = true;
  for (std::size_t i = 1; i < entries.size() && ascending; ++i) ascending = key(i - 1) < key(i);
  if (ascending) return repeated;
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
  for (std::size_t k = 1; k < order.size(); ++k) {
    // Entries without a readable namespace fail on their own.
    if (entries[order[k]].namespace_index == ArchiveEntry::kInvalidNamespace) continue;
    if (key(order[k]) == key(order[k - 1])) repeated[order[k]] = true;
  }
  return repeated;
}

std::string entry_key(std::string_view label, std::uint32_t id) {
  if (label.empty()) return fmt::format("{:08X}", id);
  return fmt::format("{}:{:08X}", label, id);
}

namespace {

// The error a lookup of the entry at `index` by its namespace field gives.
DatError invalid_label_error(const VraReader& reader, std::uint32_t index) {
  auto entry = reader.read_entry_at(index);
  if (!entry) return std::move(entry).error();
  auto ns = entry->namespace_id();
  if (!ns) return std::move(ns).error();
  return DatError::invalid_namespace("entry has an invalid namespace field");
}

}  // namespace

DatResult<std::vector<std::string>> namespace_labels_of(const std::filesystem::path& path) {
  VDR_TRY(const Archive::Located located, Archive::locate(path));
  std::vector<std::string> labels;
  if (!located.is_dat) {
    VDR_TRY(const VraReader vra, VraReader::open(located.path));
    for (const auto& span : vra.namespace_spans()) labels.emplace_back(span.namespace_id.as_str());
    return labels;
  }
  auto file = File::open_read(located.path);
  if (!file) return std::unexpected(DatError::path_error(located.path, file.error()));
  VDR_TRY(const std::uint64_t len, file->len());
  VDR_TRY(const DatHeader header, read_dat_header(*file, len));
  if (header.magic != kDatMagic) return labels;
  if (const auto label = dataset_label(dataset_kind(header))) labels.emplace_back(*label);
  return labels;
}

DatResult<std::map<std::string, std::uint64_t>> namespace_counts(const Archive& archive) {
  auto list = list_entries(archive);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<std::uint64_t> per_label(list->labels.size(), 0);
  for (std::uint32_t i = 0; i < list->entries.size(); ++i) {
    const ArchiveEntry& entry = list->entries[i];
    if (entry.namespace_index >= per_label.size()) {
      if (const VraReader* vra = archive.vra()) {
        return std::unexpected(invalid_label_error(*vra, i));
      }
      continue;  // a DAT dataset without a label
    }
    ++per_label[entry.namespace_index];
  }
  std::map<std::string, std::uint64_t> counts;
  for (std::size_t l = 0; l < list->labels.size(); ++l) counts[list->labels[l]] += per_label[l];
  return counts;
}

}  // namespace vandrel::dat
