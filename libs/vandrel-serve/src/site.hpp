#pragma once
// What the server answers from: the archives, their view, one Space per
// namespace served, and the search index and map tiles made on first use.
// Every request becomes a Reply through answer() (router.cpp); the HTTP
// adapter (server.cpp) only writes Replies.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_cache.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/directory.hpp"
#include "vandrel/mount/view.hpp"
#include "vandrel/render/world_map.hpp"
#include "vandrel/serve/server.hpp"

namespace vandrel::serve {

// One response: a body, or a file of the view served by range.
struct Reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::shared_ptr<mount::OpenFile> file;  // instead of body
  std::string file_name;                  // a download's name
};

// The map of one namespace at one zoom, drawn once.
struct MapLevel {
  std::once_flag once;
  std::unique_ptr<render::WorldMap> map;
  std::string error;
};
inline constexpr int kZoomLevels = 4;  // scales 1, 2, 4 and 8

struct SearchIndex {
  std::vector<std::pair<std::uint32_t, std::string>> weenies;  // by wcid
  std::vector<std::pair<std::uint32_t, std::string>> spells;   // by id
};

// A namespace served: its entries in id order (one per id, the first in
// index order, as the view serves them): a DAT's directory in place, or a
// VRA's listed entries.
struct Space {
  std::string label;  // as the archive names it
  std::string path;   // its directory in the view
  std::size_t archive = 0;
  const dat::DirectoryMap* dat_files = nullptr;
  dat::DatasetKind dat_kind{};
  std::vector<dat::ArchiveEntry> listed;

  std::size_t size() const { return dat_files ? dat_files->size() : listed.size(); }
  dat::ArchiveEntry entry(std::size_t k) const {
    if (!dat_files) return listed[k];
    return dat::dat_archive_entry(dat_files->begin()[k], dat_kind, dat::ArchiveEntry::kNoNamespace);
  }
  // The position of the first entry whose id is `id` or more.
  std::size_t lower_bound(std::uint32_t id) const;

  std::map<std::uint32_t, std::uint64_t> type_counts;
  bool spells = false, weenies = false, landblocks = false;
  MapLevel maps[kZoomLevels];
  std::once_flag search_once;
  SearchIndex search;
};

struct Site {
  std::vector<ServedArchive> archives;
  std::vector<std::string> metas;  // each archive's meta document
  std::unique_ptr<mount::ArchiveView> view;
  std::vector<std::unique_ptr<Space>> spaces;
  ByteCache tiles;
  std::function<void(const std::string&)> notice;

  explicit Site(std::uint64_t tile_bytes) : tiles(tile_bytes) {}
  const dat::Archive& archive_of(const Space& space) const { return *archives[space.archive].archive; }
};

// Builds the site: the view, the spaces and the meta documents (catalog.cpp).
dat::DatResult<std::unique_ptr<Site>> make_site(std::span<const ServedArchive> archives,
                                                const ServeOptions& options);

// Replies (each in the file named for it).
Reply error_reply(int status, std::string_view message);
Reply json_reply(std::string body);
Reply archives_reply(const Site& site);
using Query = std::function<std::optional<std::string>(std::string_view name)>;
Reply entries_reply(const Site& site, const Space& space, const Query& query);
std::optional<dat::ArchiveEntry> find_entry(const Space& space, std::uint32_t id);
Reply entry_reply(const Site& site, const Space& space, std::string_view id);
// A file of the view by its path; `download` names it for saving.
Reply view_file_reply(const Site& site, const std::string& path, std::string_view type,
                      std::string download = {});
Reply raw_reply(const Site& site, const Space& space, std::string_view id, bool native);
Reply search_reply(Site& site, std::string_view query);
Reply tile_reply(Site& site, Space& space, std::string_view rest);
// The whole reply for a GET of `path` (decoded) with its query.
Reply answer(Site& site, std::string_view path, const Query& query);

// An id as the URLs write it: eight hexadecimal digits, any case, "0x" allowed.
std::optional<std::uint32_t> parse_hex_id(std::string_view text, std::size_t max_digits = 8);

}  // namespace vandrel::serve
