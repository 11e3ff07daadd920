#pragma once
// The directory tree of a mounted archive and the content of its files,
// resolved by path. Built once from the entry walk; answering a lookup or a
// listing reads nothing from the archive except where noted.

#include <sys/stat.h>

#include <atomic>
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
#include "vandrel/mount/mount.hpp"

namespace vandrel::mount {

using Content = std::shared_ptr<const dat::Bytes>;

enum class FileKind : std::uint8_t { Raw, Native, Spells, Weenie, Landblock };

struct FileRef {
  FileKind kind = FileKind::Raw;
  std::uint32_t ns = 0;   // index into Tree's namespaces
  std::uint32_t key = 0;  // entry index (Raw, Native), wcid (Weenie), landblock (Landblock)
};

// Raw: the entries' files; Links: symbolic links to them in raw/ (by type,
// by landblock), two levels up.
enum class Listing : std::uint8_t { None, Raw, Links, Native, Weenies, Landblocks };

struct Dir {
  std::map<std::string, Dir*, std::less<>> dirs;
  std::map<std::string, FileRef, std::less<>> files;
  Listing listing = Listing::None;
  std::uint32_t ns = 0;
  std::span<const std::uint32_t> entries;  // Raw, Native: entry indices by ascending id
};

// One resolved path: a directory or a file.
struct Node {
  const Dir* dir = nullptr;
  FileRef file;
  bool link = false;  // a link to the raw file `file`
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

  // The node at an absolute path ("/" is the root), or none.
  std::optional<Node> resolve(std::string_view path);
  // Calls `add` for the names of a directory from the `start`th on, with
  // each one's mode (S_IFDIR or S_IFREG) and position; stops when `add`
  // returns false. Reads the weenie tables the first time records/weenies/
  // is listed.
  void list(const Dir& dir, std::uint64_t start,
            const std::function<bool(std::string_view, mode_t, std::uint64_t)>& add);
  // A file's exact size: from the index for a raw entry stored as it reads,
  // else by generating the file.
  dat::DatResult<std::uint64_t> size_of(const FileRef& file);
  dat::DatResult<Content> content_of(const FileRef& file);
  // Where a link to a raw file points: "../../raw/{name}".
  std::string link_target(const FileRef& file) const;

  const Dir& root() const { return dirs_.front(); }

 private:
  struct Namespace {
    std::string label;
    std::vector<std::uint32_t> by_id;  // one entry per id, the first in index order
    std::map<std::uint32_t, std::vector<std::uint32_t>> by_type;
    std::vector<std::uint32_t> native;
    std::optional<std::uint32_t> spell_table;  // entry index
    std::vector<std::uint32_t> weenie_tables;  // entry indices
    std::optional<dat::LandblockSet> landblocks;
    std::map<std::uint16_t, std::uint32_t> terrain;  // landblock -> index into landblocks->terrain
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
  Dir& new_dir(Dir& parent, const std::string& name);
  // Fails when the namespace's directory is one another namespace uses.
  dat::DatResult<void> add_namespace(std::uint32_t ns_index);
  void load_weenies(Namespace& ns);
  std::optional<FileRef> find_in_listing(const Dir& dir, std::string_view name);
  dat::DatResult<Content> generate(const FileRef& file);
  std::string describe(const FileRef& file) const;
  void notice_once(std::uint64_t key, const FileRef& file, const dat::DatError& error);
  static std::uint64_t key_of(const FileRef& file);

  const dat::Archive& archive_;
  const MountOptions options_;
  dat::EntryList list_;
  std::list<Dir> dirs_;  // stable addresses; the first is the root
  std::map<const Dir*, std::string> namespace_dirs_;  // each namespace's directory -> its label
  std::vector<std::unique_ptr<Namespace>> namespaces_;
  ContentCache cache_;
  std::mutex sizes_mutex_;
  std::unordered_map<std::uint64_t, std::uint64_t> sizes_;
  std::set<std::uint64_t> noticed_;
};

}  // namespace vandrel::mount
