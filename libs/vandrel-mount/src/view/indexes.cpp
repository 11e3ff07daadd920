// The indexes a namespace builds the first time a directory needs them.

#include <atomic>

#include "documents.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "view_state.hpp"

namespace vandrel::mount {
namespace {

constexpr std::uint32_t kTexture = static_cast<std::uint32_t>(dat::DatFileType::Texture);
constexpr std::uint32_t kAudio = static_cast<std::uint32_t>(dat::DatFileType::Audio);

}  // namespace

void load_types(Namespace& ns) {
  std::call_once(ns.types_once, [&] {
    for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
      const std::uint32_t i = ns.by_id[k];
      const std::uint32_t code = ns.entry(i).type_code;
      ns.by_type[code].push_back(i);
      if (code == kTexture || code == kAudio) ns.native.push_back(i);
    }
    ns.native_names = std::make_unique<std::atomic<char>[]>(ns.native.size());
  });
}

void load_blocks(Namespace& ns) {
  std::call_once(ns.blocks_once, [&] {
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
      const std::uint32_t high = ns.entry(ns.by_id[k]).id >> 16;
      if (k == 0 || high != last) ns.block_starts.push_back(static_cast<std::uint32_t>(k));
      last = high;
    }
  });
}

// The landblock records, chosen as the library's landblock walk chooses
// them, from this namespace's entries: the terrain records, and the object
// records beside them.
void load_landblocks(Namespace& ns) {
  std::call_once(ns.landblocks_once, [&] {
    for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
      const dat::ArchiveEntry e = ns.entry(ns.by_id[k]);
      if (e.type_code == kLandblockType) {
        ns.terrain.emplace(static_cast<std::uint16_t>(e.id >> 16),
                           static_cast<std::uint32_t>(ns.landblocks.terrain.size()));
        ns.landblocks.terrain.push_back(e);
      } else if ((e.id & 0xFFFF) == (dat::landblock_info_file_id(0) & 0xFFFF)) {
        ns.landblocks.infos.push_back(e);
      }
    }
  });
}

// Each weenie table is decoded once here; a table that cannot be read or
// decoded is named once and its weenies are not listed. A later table's
// weenie of the same class wins, as within a table.
void load_weenies(ArchiveView::State& s, std::uint32_t ns_index) {
  Namespace& ns = *s.namespaces[ns_index];
  std::call_once(ns.weenies_once, [&] {
    for (const std::uint32_t index : ns.weenie_tables) {
      const auto weenies = table_weenies(s, ns_index, index);
      if (!weenies) {
        const Node raw{NodeKind::Raw, ns_index, index};
        s.notice_once(raw.id(), raw, weenies.error());
        continue;
      }
      if (!**weenies) continue;  // a table of another kind
      for (const auto& [wcid, weenie] : ***weenies) ns.weenies[wcid] = index;
    }
    for (const auto& [wcid, index] : ns.weenies) {
      const std::uint32_t dir = wcid / kWeeniesPerDir;
      if (ns.weenie_dirs.empty() || ns.weenie_dirs.back() != dir) ns.weenie_dirs.push_back(dir);
    }
  });
}

std::size_t first_at_or_after(const Namespace& ns, Members members, std::uint64_t id) {
  std::size_t low = 0, count = members.size();
  while (count > 0) {
    const std::size_t half = count / 2;
    if (ns.entry(members[low + half]).id < id) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

Members block_members(const Namespace& ns, std::uint16_t landblock) {
  const std::size_t begin = first_at_or_after(ns, ns.by_id, std::uint64_t{landblock} << 16);
  const std::size_t end = first_at_or_after(ns, ns.by_id, (std::uint64_t{landblock} + 1) << 16);
  return ns.by_id.sub(begin, end - begin);
}

// Named from the entry's first bytes alone, read once; an entry whose first
// bytes cannot be read is named ".bin", as extract names a record it writes
// unchanged.
const char* native_extension_at(ArchiveView::State& s, std::uint32_t ns_index, std::size_t position) {
  Namespace& ns = *s.namespaces[ns_index];
  load_types(ns);
  std::atomic<char>& known = ns.native_names[position];
  switch (known.load(std::memory_order_relaxed)) {
    case 'j':
      return "jpg";
    case 'w':
      return "wav";
    case 'b':
      return "bin";
    default:
      break;
  }
  const std::uint32_t index = ns.native[position];
  const auto named = native_extension(*ns.archive, ns.entry(index));
  const char* extension = named ? *named : "bin";
  known.store(extension[0], std::memory_order_relaxed);
  return extension;
}

}  // namespace vandrel::mount
