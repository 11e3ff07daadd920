// Contents held whole: entries, the weenies of a table, and the generated
// documents, each made once within the cache's bound.

#include <fmt/format.h>

#include "vandrel/dat/archive/content_size.hpp"
#include "view_state.hpp"
#include "whole.hpp"

namespace vandrel::mount {
namespace {

using State = ArchiveView::State;

// Cache keys of decoded tables: a node kind no node has.
constexpr std::uint64_t kDecodedTable = std::uint64_t{0xF} << 60;

Content content_from(std::string_view text) {
  auto bytes = std::make_shared<dat::Bytes>(text.size());
  std::memcpy(bytes->data(), text.data(), text.size());
  return bytes;
}

// Finds the entry holding the wcid, decodes that table through the cache and renders the one
// weenie. The result is not_found when the wcid has no source, when the entry decodes as another
// kind of table (an empty optional), or when the table lacks it.
dat::DatResult<Content> weenie_file(State& s, const Node& file) {
  load_weenies(s, file.ns);
  const Namespace& ns = *s.namespaces[file.ns];
  const auto source = ns.weenies.find(file.key);
  if (source == ns.weenies.end()) return std::unexpected(dat::DatError::not_found(file.key));
  auto weenies = table_weenies(s, file.ns, source->second);
  if (!weenies) return std::unexpected(std::move(weenies.error()));
  const dat::Weenie* found = **weenies ? find_weenie(***weenies, file.key) : nullptr;
  if (found == nullptr) return std::unexpected(dat::DatError::not_found(file.key));
  return content_from(weenie_document(*found, ns.entry(source->second).id));
}

dat::DatResult<Content> landblock_file(State& s, const Node& file) {
  Namespace& ns = *s.namespaces[file.ns];
  load_landblocks(ns);
  const auto found = ns.terrain.find(static_cast<std::uint16_t>(file.key));
  if (found == ns.terrain.end()) return std::unexpected(dat::DatError::not_found(file.key));
  const auto& terrain = ns.landblocks.terrain[found->second];
  // The terrain record and, when there is one, its info record must each fit the whole-content
  // limit before the document is built. Either one being too large fails the file with that size
  // error.
  for (const dat::ArchiveEntry* record : {&terrain, ns.landblocks.info_for(terrain)}) {
    if (record == nullptr) continue;
    auto fits = fits_whole(s, *ns.archive, *record);
    if (!fits) return std::unexpected(std::move(fits.error()));
  }
  auto json = landblock_document(*ns.archive, ns.landblocks, terrain);
  if (!json) return std::unexpected(std::move(json.error()));
  return content_from(*json);
}

}  // namespace

// Only the declared content size is checked against whole_limit; nothing is read. The size is
// returned so callers can use it as a cache cost.
dat::DatResult<std::uint64_t> fits_whole(const State& s, const dat::Archive& archive,
                                         const dat::ArchiveEntry& entry) {
  auto size = dat::entry_content_size(archive, entry);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > s.whole_limit()) {
    return std::unexpected(dat::DatError::output(fmt::format(
        "Entry 0x{:08X} declares {} bytes, more than the cache of {} bytes holds", entry.id, *size,
        s.whole_limit())));
  }
  return *size;
}

dat::DatResult<Content> entry_content(State& s, std::uint32_t ns_index, std::uint32_t index) {
  const Namespace& ns = *s.namespaces[ns_index];
  const dat::ArchiveEntry entry = ns.entry(index);
  // The key is the Raw node's id, so a raw file, the Native file made from the same entry and the
  // spell table entry all share one cached copy of the bytes.
  auto held = s.cache.get(Node{NodeKind::Raw, ns_index, index}.id(), [&]() -> dat::DatResult<Made> {
    if (auto fits = fits_whole(s, *ns.archive, entry); !fits) return std::unexpected(std::move(fits.error()));
    auto bytes = dat::read_entry_content(*ns.archive, entry);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::uint64_t cost = bytes->size();
    return Made{std::make_shared<const dat::Bytes>(std::move(*bytes)), cost};
  });
  if (!held) return std::unexpected(std::move(held.error()));
  return std::static_pointer_cast<const dat::Bytes>(*held);
}

dat::DatResult<std::shared_ptr<const std::optional<WeenieSet>>> table_weenies(
    State& s, std::uint32_t ns_index, std::uint32_t index) {
  using Held = std::optional<WeenieSet>;
  // The top four bits set to 0xF keep decoded-table keys apart from node ids. The namespace index
  // sits from bit 32 up and the entry index below it.
  const std::uint64_t key = kDecodedTable | (std::uint64_t{ns_index} << 32) | index;
  // The decoded set, even when it is an empty optional, is kept at four times its stored size, so
  // a 10,000-byte table counts 40,000 bytes against the bound.
  auto held = s.cache.get(key, [&]() -> dat::DatResult<Made> {
    const Namespace& ns = *s.namespaces[ns_index];
    const dat::ArchiveEntry entry = ns.entry(index);
    auto size = fits_whole(s, *ns.archive, entry);
    if (!size) return std::unexpected(std::move(size.error()));
    auto weenies = read_weenies(*ns.archive, entry);
    if (!weenies) return std::unexpected(std::move(weenies.error()));
    // A decoded weenie takes a few times its stored bytes.
    return Made{std::make_shared<const Held>(std::move(*weenies)), 4 * *size};
  });
  if (!held) return std::unexpected(std::move(held.error()));
  return std::static_pointer_cast<const Held>(*held);
}

namespace {

// A document or native file, made from its records.
dat::DatResult<Content> make_file(State& s, const Node& file) {
  // Native wraps the raw bytes through native_file, and Spells renders the namespace's spell table
  // entry. A namespace without a spell table, and every other kind not handled here, gives
  // not_found.
  Namespace& ns = *s.namespaces[file.ns];
  switch (file.kind) {
    case NodeKind::Native: {
      auto content = entry_content(s, file.ns, file.key);
      if (!content) return content;
      return std::make_shared<const dat::Bytes>(native_file(ns.entry(file.key), **content));
    }
    case NodeKind::Spells: {
      if (!ns.spell_table) break;
      auto content = entry_content(s, file.ns, *ns.spell_table);
      if (!content) return content;
      auto json = spells_document(**content);
      if (!json) return std::unexpected(std::move(json.error()));
      return content_from(*json);
    }
    case NodeKind::Weenie:
      return weenie_file(s, file);
    case NodeKind::Landblock:
      return landblock_file(s, file);
    default:
      break;
  }
  return std::unexpected(dat::DatError::not_found(file.key));
}

}  // namespace

// Made once while the cache keeps it: a file's size and its opens share one
// making.
dat::DatResult<Content> generate(State& s, const Node& file) {
  // Raw bytes are already cached by entry_content under this same key, so they skip the second
  // layer. Every other kind is kept under its node id with its byte count as cost, and concurrent
  // calls for one file wait on a single make_file.
  if (file.kind == NodeKind::Raw) return entry_content(s, file.ns, file.key);
  auto held = s.cache.get(file.id(), [&]() -> dat::DatResult<Made> {
    auto made = make_file(s, file);
    if (!made) return std::unexpected(std::move(made.error()));
    const std::uint64_t cost = (*made)->size();
    return Made{std::move(*made), cost};
  });
  if (!held) return std::unexpected(std::move(held.error()));
  return std::static_pointer_cast<const dat::Bytes>(*held);
}

}  // namespace vandrel::mount
