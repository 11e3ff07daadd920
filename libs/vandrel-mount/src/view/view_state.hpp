#pragma once
// What the view keeps: its directories, one Namespace per served namespace
// (each over the entries of its own archive), the cache and the sizes of
// files generated once.
//
// Nothing is stored per entry beyond the archive's own list: a DAT's
// directory is read in place, names are made from ids as they are listed,
// and the directories that need an index of their own (by-type/, native/,
// by-landblock/, records/landblocks/, records/weenies/) build it the first
// time they are looked at.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache.hpp"
#include "documents.hpp"
#include "node.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/mount/view.hpp"

namespace vandrel::mount {

// The type code of the entries the view shows as landblocks.
inline constexpr std::uint32_t kLandblockType =
    static_cast<std::uint32_t>(dat::DatFileType::Landblock);

// What a directory holds besides its named subdirectories and files.
enum class Listing : std::uint8_t { None, Raw, TypeLinks, Blocks, Native, Weenies, Landblocks };

struct Dir {
  std::string name;
  std::map<std::string, std::uint32_t, std::less<>> dirs;  // name -> directory index
  std::map<std::string, Node, std::less<>> files;
  std::uint32_t parent = 0;  // the directory's index (the root's own)
  Listing listing = Listing::None;
  std::uint32_t ns = 0;
  std::uint32_t type = 0;  // TypeLinks: the type code
};

struct Namespace {
  // Where the entries come from: a DAT's directory in place, or a VRA's list.
  const dat::Archive* archive = nullptr;
  const dat::DirectoryMap* dat_files = nullptr;
  dat::DatasetKind dat_kind{};
  std::uint32_t dat_namespace = dat::ArchiveEntry::kNoNamespace;
  const dat::EntryList* list = nullptr;

  std::string label;
  std::vector<std::uint32_t> ids;  // the storage of by_id, unless a run
  Members by_id;                   // one entry per id, the first in index order
  std::optional<std::uint32_t> spell_table;  // entry index
  std::vector<std::uint32_t> weenie_tables;  // entry indices
  bool has_landblocks = false;
  std::uint32_t top_dir = 0;      // the namespace's own directory
  std::uint32_t blocks_dir = 0;   // by-landblock/
  std::uint32_t weenies_dir = 0;  // records/weenies/
  // Built the first time they are needed.
  std::once_flag types_once;
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_type;
  std::vector<std::uint32_t> native;
  std::unique_ptr<std::atomic<char>[]> native_names;  // per native position: 0 until known
  std::once_flag blocks_once;
  std::vector<std::uint32_t> block_starts;  // positions in by_id where a landblock begins
  std::once_flag landblocks_once;
  dat::LandblockSet landblocks;
  std::map<std::uint16_t, std::uint32_t> terrain;  // landblock -> index into landblocks.terrain
  std::once_flag weenies_once;
  // wcid -> the entry holding it: a weenie table, or a record of one weenie
  std::map<std::uint32_t, std::uint32_t> weenies;
  std::vector<std::uint32_t> weenie_dirs;  // the distinct wcid / 1000, ascending

  dat::ArchiveEntry entry(std::uint32_t index) const {
    if (dat_files == nullptr) return list->entries[index];
    return dat::dat_archive_entry(dat_files->begin()[index], dat_kind, dat_namespace);
  }
  std::uint32_t entry_count() const {
    return static_cast<std::uint32_t>(dat_files != nullptr ? dat_files->size() : list->entries.size());
  }
};

struct ArchiveView::State {
  explicit State(ViewOptions view_options)
      : options(std::move(view_options)), cache(options.cache_bytes) {}

  const ViewOptions options;
  std::vector<std::unique_ptr<dat::EntryList>> lists;  // one per VRA archive
  std::vector<Dir> dirs;  // the first is the root; complete before serving
  std::map<std::uint32_t, std::string> namespace_dirs;  // each namespace's directory -> its label
  std::vector<std::unique_ptr<Namespace>> namespaces;
  Cache cache;
  std::mutex mutex;  // guards sizes and noticed
  std::unordered_map<NodeId, std::uint64_t> sizes;
  std::set<std::uint64_t> noticed;

  std::uint32_t new_dir(std::uint32_t parent, const std::string& name);
  // Names a file's error once (by `key`) to options.notice: the archive's
  // file name, the file's path in the view and the error in one line.
  void notice_once(std::uint64_t key, const Node& file, const dat::DatError& error);
  // The largest content held whole.
  std::uint64_t whole_limit() const { return options.cache_bytes; }
};

// Building (layout.cpp).
dat::DatResult<void> add_archive(ArchiveView::State& s, const dat::Archive& archive);
// The indexes built on first use (indexes.cpp).
void load_types(Namespace& ns);
void load_blocks(Namespace& ns);
void load_landblocks(Namespace& ns);
void load_weenies(ArchiveView::State& s, std::uint32_t ns_index);
// The first position among `members` whose entry's id is `id` or more.
std::size_t first_at_or_after(const Namespace& ns, Members members, std::uint64_t id);
Members block_members(const Namespace& ns, std::uint16_t landblock);
// A native file's extension, chosen by content once (indexes.cpp).
const char* native_extension_at(ArchiveView::State& s, std::uint32_t ns_index, std::size_t position);

// Contents held whole, within the cache (content.cpp): an entry's, and the
// weenies of a weenie table decoded once. Output when it would not fit.
using Content = std::shared_ptr<const dat::Bytes>;
dat::DatResult<Content> entry_content(ArchiveView::State& s, std::uint32_t ns_index,
                                      std::uint32_t index);
// None for a Table file of another kind.
dat::DatResult<std::shared_ptr<const std::optional<WeenieSet>>> table_weenies(ArchiveView::State& s,
                                                               std::uint32_t ns_index,
                                                               std::uint32_t index);
// Paths for messages (listing.cpp).
std::string entry_file_name(const dat::ArchiveEntry& entry);
std::string node_path(const ArchiveView::State& s, const Node& node);

}  // namespace vandrel::mount
