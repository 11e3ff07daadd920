// Names: a directory's children by name and in order, a node's parent and path.

#include <algorithm>

#include <fmt/format.h>

#include "names.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "view_state.hpp"

namespace vandrel::mount {
namespace {

using State = ArchiveView::State;

// Names are prepended while walking up the parents to directory 0, so the root gives an empty path
// and its children a single name.
std::string dir_path(const State& s, std::uint32_t dir) {
  std::string path;
  for (; dir != 0; dir = s.dirs[dir].parent) path = s.dirs[dir].name + (path.empty() ? "" : "/") + path;
  return path;
}

// The entry named "{ID:08X}.{rest}" among `members`, whose rest is right.
std::optional<std::size_t> find_entry(const Namespace& ns, Members members, std::string_view name,
                                      const std::function<bool(std::size_t, std::string_view)>& rest_is) {
  // The name must hold a dot, with exactly eight upper-case hex digits before it. The id is found
  // by binary search, so `members` must be in id order. The result is a position in `members`, not
  // an entry index.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto id = parse_number<std::uint32_t>(name.substr(0, dot), 16, 8, 8);
  if (!id) return std::nullopt;
  const std::size_t k = first_at_or_after(ns, members, *id);
  if (k == members.size() || ns.entry(members[k]).id != *id) return std::nullopt;
  if (!rest_is(k, name.substr(dot + 1))) return std::nullopt;
  return k;
}

std::optional<Node> find_raw(const Namespace& ns, Members members, NodeKind kind, std::uint32_t ns_index,
                             std::string_view name) {
  // The rest must be the type code in upper-case hex with no leading zeros, the form
  // entry_file_name writes. So "0600001A.06" misses an entry of type 6.
  const auto k = find_entry(ns, members, name, [&](std::size_t at, std::string_view rest) {
    return rest == fmt::format("{:X}", ns.entry(members[at]).type_code);
  });
  if (!k) return std::nullopt;
  return Node{kind, ns_index, members[*k]};
}

// "{stem}.json" read as a number, or none.
std::optional<std::string_view> json_stem(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  return name.substr(0, name.size() - 5);
}

// Names that are not fixed children are resolved by the directory's listing, building the
// namespace's index the first time it is needed.
std::optional<Node> lookup_listed(State& s, const Dir& dir, std::string_view name) {
  Namespace& ns = *s.namespaces[dir.ns];
  switch (dir.listing) {
    case Listing::None:
      return std::nullopt;
    case Listing::Raw:
      return find_raw(ns, ns.by_id, NodeKind::Raw, dir.ns, name);
    case Listing::TypeLinks: {
      load_types(ns);
      const auto found = ns.by_type.find(dir.type);
      if (found == ns.by_type.end()) return std::nullopt;
      // load_types fills each type's list in by_id order, which keeps it sorted as find_entry
      // needs.
      return find_raw(ns, Members(std::span<const std::uint32_t>(found->second)), NodeKind::TypeLink,
                      dir.ns, name);
    }
    case Listing::Native: {
      load_types(ns);
      const Members native(std::span<const std::uint32_t>(ns.native));
      const auto k = find_entry(ns, native, name, [&](std::size_t at, std::string_view rest) {
        // The extension may need the entry's first bytes read, but only the first time each native
        // entry is named.
        return rest == native_extension_at(s, dir.ns, at);
      });
      if (!k) return std::nullopt;
      return Node{NodeKind::Native, dir.ns, native[*k]};
    }
    case Listing::Blocks: {
      // A block directory is four upper-case hex digits and exists only when some entry's id has
      // them as its high 16 bits.
      const auto landblock = parse_number<std::uint16_t>(name, 16, 4, 4);
      if (!landblock || block_members(ns, *landblock).size() == 0) return std::nullopt;
      return Node{NodeKind::BlockDir, dir.ns, *landblock};
    }
    case Listing::Weenies: {
      const auto k = parse_decimal(name);
      load_weenies(s, dir.ns);
      if (!k || !std::binary_search(ns.weenie_dirs.begin(), ns.weenie_dirs.end(), *k)) return std::nullopt;
      return Node{NodeKind::WeenieDir, dir.ns, *k};
    }
    case Listing::Landblocks: {
      const auto stem = json_stem(name);
      // A landblock file is "{XXXX}.json" and exists only when a terrain record was found for that
      // landblock.
      const auto landblock = stem ? parse_number<std::uint16_t>(*stem, 16, 4, 4) : std::nullopt;
      if (!landblock) return std::nullopt;
      load_landblocks(ns);
      if (!ns.terrain.contains(*landblock)) return std::nullopt;
      return Node{NodeKind::Landblock, dir.ns, *landblock};
    }
  }
  return std::nullopt;
}

std::optional<Node> lookup_weenie(State& s, const Node& dir, std::string_view name) {
  const auto stem = json_stem(name);
  const auto wcid = stem ? parse_decimal(*stem) : std::nullopt;
  // A weenie's file lies only in the directory numbered wcid / kWeeniesPerDir, and any other
  // directory misses it before the index is loaded.
  if (!wcid || *wcid / kWeeniesPerDir != dir.key) return std::nullopt;
  load_weenies(s, dir.ns);
  if (!s.namespaces[dir.ns]->weenies.contains(*wcid)) return std::nullopt;
  return Node{NodeKind::Weenie, dir.ns, *wcid};
}

}  // namespace

// Id 0x1A of type 6 gives "0000001A.6", the form find_raw reads back.
std::string entry_file_name(const dat::ArchiveEntry& entry) {
  return fmt::format("{:08X}.{:X}", entry.id, entry.type_code);
}

std::string node_path(const State& s, const Node& node) {
  if (node.kind == NodeKind::Dir) return dir_path(s, node.key);
  const Namespace& ns = *s.namespaces[node.ns];
  const std::string top = dir_path(s, ns.top_dir);
  // Raw files and both kinds of link all give their entry's raw/ path. A native file gives its id
  // with no extension.
  switch (node.kind) {
    case NodeKind::Dir:
      break;
    case NodeKind::BlockDir:
      return fmt::format("{}/by-landblock/{:04X}", top, node.key);
    case NodeKind::WeenieDir:
      return fmt::format("{}/records/weenies/{}", top, node.key);
    case NodeKind::Raw:
    case NodeKind::TypeLink:
    case NodeKind::BlockLink:
      return fmt::format("{}/raw/{}", top, entry_file_name(ns.entry(node.key)));
    case NodeKind::Native:
      return fmt::format("{}/native/{:08X}", top, ns.entry(node.key).id);
    case NodeKind::Spells:
      return top + "/records/spells.json";
    case NodeKind::Weenie:
      return fmt::format("{}/records/weenies/{}/{}.json", top, node.key / kWeeniesPerDir, node.key);
    case NodeKind::Landblock:
      return fmt::format("{}/records/landblocks/{:04X}.json", top, node.key);
    case NodeKind::Table:
      return fmt::format("{}/records/{}.jsonl", top, dat::world_tables()[node.key].name);
  }
  return top;
}

bool ArchiveView::valid(NodeId id) const {
  const Node node = Node::from_id(id);
  // Id 0 is never valid, and a Dir node is valid only with namespace 0 and an existing directory
  // number.
  if (id == 0) return false;
  if (node.kind == NodeKind::Dir) return node.ns == 0 && node.key < state_->dirs.size();
  if (node.ns >= state_->namespaces.size()) return false;
  switch (node.kind) {
    case NodeKind::BlockDir:
    case NodeKind::Landblock:
      return node.key <= 0xFFFF;  // a landblock number, looked up when used
    case NodeKind::Dir:
    case NodeKind::Spells:
    case NodeKind::Weenie:
    case NodeKind::WeenieDir:
      return true;  // looked up by key when used
    case NodeKind::Table:
      return node.key < dat::world_tables().size();
    case NodeKind::Raw:
    case NodeKind::TypeLink:
    case NodeKind::BlockLink:
    case NodeKind::Native:
      return node.key < state_->namespaces[node.ns]->entry_count();
  }
  return false;
}

NodeType ArchiveView::type(NodeId id) const { return Node::from_id(id).type(); }

// In a Dir, subdirectories come before fixed files and fixed files before listed names, so a fixed
// name hides a listed one. A BlockDir's children are links to the entries in its landblock.
std::optional<NodeId> ArchiveView::lookup(NodeId parent_id, std::string_view name) {
  const Node parent = Node::from_id(parent_id);
  State& s = *state_;
  std::optional<Node> found;
  if (parent.kind == NodeKind::BlockDir) {
    const Namespace& ns = *s.namespaces[parent.ns];
    found = find_raw(ns, block_members(ns, static_cast<std::uint16_t>(parent.key)), NodeKind::BlockLink,
                     parent.ns, name);
  } else if (parent.kind == NodeKind::WeenieDir) {
    found = lookup_weenie(s, parent, name);
  } else if (parent.kind == NodeKind::Dir) {
    const Dir& dir = s.dirs[parent.key];
    if (auto sub = dir.dirs.find(name); sub != dir.dirs.end()) {
      found = Node{NodeKind::Dir, 0, sub->second};
    } else if (auto file = dir.files.find(name); file != dir.files.end()) {
      found = file->second;
    } else {
      found = lookup_listed(s, dir, name);
    }
  }
  if (!found) return std::nullopt;
  return found->id();
}

std::optional<NodeId> ArchiveView::resolve(std::string_view path) {
  NodeId node = root();
  while (!path.empty()) {
    const auto cut = path.find('/');
    const auto name = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    // Empty components, from leading, doubled or trailing slashes, are skipped. "." and ".." are
    // looked up as plain names.
    if (name.empty()) continue;
    const auto next = lookup(node, name);
    if (!next) return std::nullopt;
    node = *next;
  }
  return node;
}

NodeId ArchiveView::parent(NodeId id) const {
  const Node dir = Node::from_id(id);
  const State& s = *state_;
  if (dir.kind == NodeKind::BlockDir) return Node{NodeKind::Dir, 0, s.namespaces[dir.ns]->blocks_dir}.id();
  if (dir.kind == NodeKind::WeenieDir) return Node{NodeKind::Dir, 0, s.namespaces[dir.ns]->weenies_dir}.id();
  // Nodes that are not directories report the root.
  if (dir.kind != NodeKind::Dir) return root();
  return Node{NodeKind::Dir, 0, s.dirs[dir.key].parent}.id();
}

std::string ArchiveView::path_of(NodeId id) const { return node_path(*state_, Node::from_id(id)); }

std::string ArchiveView::link_target(NodeId id) const {
  const Node link = Node::from_id(id);
  // The target climbs two levels, which fits links kept two directories below the namespace's top,
  // as in by-type/{type}/ and by-landblock/{XXXX}/.
  return "../../raw/" + entry_file_name(state_->namespaces[link.ns]->entry(link.key));
}

}  // namespace vandrel::mount
