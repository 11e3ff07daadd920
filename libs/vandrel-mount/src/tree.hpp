#pragma once
// The directory tree of a mounted archive and the content of its files.
//
// Every directory and file is a Node of three numbers, which is also its
// inode number, so that a request names what it is about without a path to
// resolve. Nothing is stored per entry beyond the archive's own list: a DAT's
// directory is read in place, names are made from ids as they are listed,
// and the views that need an index of their own (by-type/, native/,
// by-landblock/, records/landblocks/, records/weenies/) build it the first
// time they are looked at. Answering a lookup or a listing reads nothing
// from the archive except where noted.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/landblocks.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/mount/mount.hpp"

namespace vandrel::mount {

using Content = std::shared_ptr<const dat::Bytes>;

enum class NodeKind : std::uint8_t {
  Dir,        // key: the directory's index
  BlockDir,   // by-landblock/{LLLL}/; key: the landblock (high 16 bits of the ids)
  Raw,        // key: entry index
  TypeLink,   // by-type/{type}/{name}, a link to raw/; key: entry index
  BlockLink,  // by-landblock/{LLLL}/{name}, a link to raw/; key: entry index
  Native,     // key: entry index
  Spells,
  Weenie,     // key: wcid
  Landblock,  // records/landblocks/{LLLL}.json; key: the landblock
};

struct Node {
  NodeKind kind = NodeKind::Dir;
  std::uint32_t ns = 0;  // index into Tree's namespaces (0 for a Dir)
  std::uint32_t key = 0;

  // Inode numbers: the root is 1, as FUSE wants it.
  std::uint64_t ino() const {
    return ((std::uint64_t{static_cast<std::uint8_t>(kind)} << 60) |
            (std::uint64_t{ns} << 32) | key) + 1;
  }
  static Node from_ino(std::uint64_t ino) {
    const std::uint64_t v = ino - 1;
    return {static_cast<NodeKind>(v >> 60), static_cast<std::uint32_t>((v >> 32) & 0x0FFFFFFF),
            static_cast<std::uint32_t>(v)};
  }
  bool is_dir() const { return kind == NodeKind::Dir || kind == NodeKind::BlockDir; }
  bool is_link() const { return kind == NodeKind::TypeLink || kind == NodeKind::BlockLink; }
  mode_t type() const { return is_dir() ? S_IFDIR : is_link() ? S_IFLNK : S_IFREG; }
};

// Entry indices in ascending id order: a list, or the run first, first+1, …
class Members {
 public:
  Members() = default;
  Members(std::uint32_t first, std::uint32_t count) : first_(first), count_(count) {}
  explicit Members(std::span<const std::uint32_t> list)
      : list_(list), count_(static_cast<std::uint32_t>(list.size())) {}
  std::uint32_t operator[](std::size_t k) const {
    return list_.data() != nullptr ? list_[k] : first_ + static_cast<std::uint32_t>(k);
  }
  std::size_t size() const { return count_; }
  Members sub(std::size_t begin, std::size_t n) const {
    if (list_.data() != nullptr) return Members(list_.subspan(begin, n));
    return Members(first_ + static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(n));
  }

 private:
  std::span<const std::uint32_t> list_;
  std::uint32_t first_ = 0;
  std::uint32_t count_ = 0;
};

// What a directory holds besides its named subdirectories and files.
enum class Listing : std::uint8_t { None, Raw, TypeLinks, Blocks, Native, Weenies, Landblocks };

struct Dir {
  std::map<std::string, std::uint32_t, std::less<>> dirs;  // name -> directory index
  std::map<std::string, Node, std::less<>> files;
  std::uint32_t parent = 0;  // the directory's index (the root's own)
  Listing listing = Listing::None;
  std::uint32_t ns = 0;
  std::uint32_t type = 0;  // TypeLinks: the type code
};

// Bytes of generated content kept, least recently used dropped first.
class ContentCache {
 public:
  explicit ContentCache(std::uint64_t capacity) : capacity_(capacity) {}
  Content find(std::uint64_t key);
  void put(std::uint64_t key, const Content& content);

 private:
  using Item = std::pair<std::uint64_t, Content>;
  std::mutex mutex_;
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
  std::list<Item> order_;  // most recent first
  std::unordered_map<std::uint64_t, std::list<Item>::iterator> index_;
};

class Tree {
 public:
  static dat::DatResult<std::unique_ptr<Tree>> build(const dat::Archive& archive,
                                                     const MountOptions& options);

  static constexpr Node root() { return {}; }
  // Whether a node names something in this tree (inode numbers come back
  // from the kernel; a stale or made-up one is refused).
  bool valid(const Node& node) const;
  // The child of a directory by name, or none.
  std::optional<Node> lookup(const Node& dir, std::string_view name);
  // Calls `add` for the children of a directory from the `start`th on, with
  // each one's position; stops when `add` returns false. Reads the weenie
  // tables the first time records/weenies/ is listed.
  void list(const Node& dir, std::uint64_t start,
            const std::function<bool(std::string_view, const Node&, std::uint64_t)>& add);
  // The directory a directory is in (the root is its own).
  Node parent(const Node& dir) const;
  // Subdirectories of a directory (for its link count).
  std::uint64_t subdirectories(const Node& dir);
  // A file's exact size: from the index for a raw entry stored as it reads,
  // else by generating the file.
  dat::DatResult<std::uint64_t> size_of(const Node& file);
  dat::DatResult<Content> content_of(const Node& file);
  // Where a link points: "../../raw/{name}".
  std::string link_target(const Node& link) const;

 private:
  struct Namespace {
    std::string label;
    std::vector<std::uint32_t> list;  // the storage of by_id, unless a run
    Members by_id;                    // one entry per id, the first in index order
    std::optional<std::uint32_t> spell_table;  // entry index
    std::vector<std::uint32_t> weenie_tables;  // entry indices
    bool has_landblocks = false;
    std::uint32_t blocks_dir = 0;  // by-landblock/
    // Built the first time they are needed.
    std::once_flag types_once;
    std::map<std::uint32_t, std::vector<std::uint32_t>> by_type;
    std::vector<std::uint32_t> native;
    std::once_flag blocks_once;
    std::vector<std::uint32_t> block_starts;  // positions in by_id where a landblock begins
    std::once_flag landblocks_once;
    dat::LandblockSet landblocks;
    std::map<std::uint16_t, std::uint32_t> terrain;  // landblock -> index into landblocks.terrain
    std::once_flag weenies_once;
    // wcid -> the entry holding it: a weenie table, or a record of one weenie
    struct WeenieSource {
      std::uint32_t entry;
      bool single;
    };
    std::map<std::uint32_t, WeenieSource> weenies;
  };

  Tree(const dat::Archive& archive, const MountOptions& options)
      : archive_(archive), options_(options), cache_(options.cache_bytes) {}
  // The entry at an index, as the entry walk gives it.
  dat::ArchiveEntry entry(std::uint32_t index) const;
  std::uint32_t entry_count() const;
  std::uint32_t new_dir(std::uint32_t parent, const std::string& name);
  // Fails when the namespace's directory is one another namespace uses.
  dat::DatResult<void> add_namespace(std::uint32_t ns_index);
  void load_types(Namespace& ns);
  void load_blocks(Namespace& ns);
  void load_landblocks(Namespace& ns);
  void load_weenies(Namespace& ns);
  // The run of a namespace's entries in one landblock.
  // The first position among `members` (in id order) whose entry's id is
  // `id` or more.
  std::size_t first_at_or_after(Members members, std::uint64_t id) const;
  Members block_members(const Namespace& ns, std::uint16_t landblock) const;
  std::optional<Node> find_entry(Members members, NodeKind kind, std::uint32_t ns,
                                 std::string_view name) const;
  dat::DatResult<Content> generate(const Node& file);
  std::string describe(const Node& file) const;
  void notice_once(std::uint64_t key, const Node& file, const dat::DatError& error);

  const dat::Archive& archive_;
  const MountOptions options_;
  // A DAT's entries are its directory, read in place (sorted by id, one per
  // id); a VRA's are listed from its index.
  const dat::DirectoryMap* dat_files_ = nullptr;
  dat::DatasetKind dat_kind_{};
  std::uint32_t dat_namespace_ = dat::ArchiveEntry::kNoNamespace;
  dat::EntryList list_;
  std::vector<Dir> dirs_;  // the first is the root; complete before serving
  std::map<std::uint32_t, std::string> namespace_dirs_;  // each namespace's directory -> its label
  std::vector<std::unique_ptr<Namespace>> namespaces_;
  ContentCache cache_;
  std::mutex sizes_mutex_;
  std::unordered_map<std::uint64_t, std::uint64_t> sizes_;
  std::set<std::uint64_t> noticed_;
};

}  // namespace vandrel::mount
