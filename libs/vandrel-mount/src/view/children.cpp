// A directory's children in order, from any position on: a listing is read
// in many small requests, each from where the last stopped.

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "view_state.hpp"

namespace vandrel::mount {
namespace {

using State = ArchiveView::State;

// Holds the caller's start position and one 32-byte name buffer that every child it names reuses.
// A child reaches add only when its position is at or past start, and listing stops as soon as add
// returns false.
class Lister {
 public:
  Lister(State& s, std::uint64_t start, const ArchiveView::ListFn& add) : s_(s), start_(start), add_(add) {}

  // Calls add for the entries of `members` as positions from `position` on.
  bool entries(std::uint32_t ns_index, Members members, NodeKind kind, std::uint64_t position) {
    const Namespace& ns = *s_.namespaces[ns_index];
    // Jumps straight to the first member whose position reaches start. With position 10 and start
    // 13, k begins at 3. When start is at or before position, k begins at 0.
    for (std::size_t k = start_ > position ? start_ - position : 0; k < members.size(); ++k) {
      const dat::ArchiveEntry e = ns.entry(members[k]);
      // Native names take their extension from native_extension_at for member k; every other kind
      // ends in the hex type code, so id 0x0600001A with type code 3 gives "0600001A.3".
      const auto end =
          kind != NodeKind::Native
              ? fmt::format_to_n(name_, sizeof name_, "{:08X}.{:X}", e.id, e.type_code)
              : fmt::format_to_n(name_, sizeof name_, "{:08X}.{}", e.id, native_extension_at(s_, ns_index, k));
      if (!give(end.out, Node{kind, ns_index, members[k]}, position + k)) return false;
    }
    return true;
  }

  // Calls add for numbered children made by `make` (its name into the
  // buffer, and its node), positions from `position` on.
  template <class Keys, class Make>
  bool numbered(const Keys& keys, std::uint64_t position, const Make& make) {
    for (const auto& key : keys) {
      // Keys before start still advance the position, so names are only made for children that are
      // actually given.
      if (position >= start_) {
        const auto [end, node] = make(key);
        if (!give(end, node, position)) return false;
      }
      ++position;
    }
    return true;
  }

  // This overload does no start check, because both of its callers have already skipped positions
  // before start.
  bool give(const char* end, const Node& node, std::uint64_t position) {
    return add_(std::string_view(name_, end), node.id(), node.type(), position);
  }
  // A position before start counts as given, so the caller keeps counting and listing goes on.
  bool give(std::string_view name, const Node& node, std::uint64_t position) {
    return position < start_ || add_(name, node.id(), node.type(), position);
  }
  char* buffer() { return name_; }

 private:
  State& s_;
  std::uint64_t start_;
  const ArchiveView::ListFn& add_;
  char name_[32];
};

// Generated children come after the named subdirectories and files, so position is the first one
// free. Each case builds its index once before naming anything.
void list_generated(State& s, const Dir& dir, std::uint64_t position, Lister& out) {
  Namespace& ns = *s.namespaces[dir.ns];
  char* name = out.buffer();
  switch (dir.listing) {
    case Listing::None:
      return;
    case Listing::Raw:
      out.entries(dir.ns, ns.by_id, NodeKind::Raw, position);
      return;
    case Listing::TypeLinks: {
      load_types(ns);
      const auto found = ns.by_type.find(dir.type);
      if (found == ns.by_type.end()) return;
      out.entries(dir.ns, Members(std::span<const std::uint32_t>(found->second)), NodeKind::TypeLink, position);
      return;
    }
    case Listing::Native:
      load_types(ns);
      out.entries(dir.ns, Members(std::span<const std::uint32_t>(ns.native)), NodeKind::Native, position);
      return;
    case Listing::Blocks:
      load_blocks(ns);
      out.numbered(ns.block_starts, position, [&](std::uint32_t k) {
        // A block start is a position in by_id where a landblock begins. The name is the high 16
        // bits of that entry's id in four hex digits, so id 0xA9B40001 gives A9B4.
        const auto landblock = ns.entry(ns.by_id[k]).id >> 16;
        return std::pair{fmt::format_to_n(name, 32, "{:04X}", landblock).out,
                         Node{NodeKind::BlockDir, dir.ns, landblock}};
      });
      return;
    case Listing::Weenies:
      load_weenies(s, dir.ns);
      out.numbered(ns.weenie_dirs, position, [&](std::uint32_t k) {
        return std::pair{fmt::format_to_n(name, 32, "{}", k).out, Node{NodeKind::WeenieDir, dir.ns, k}};
      });
      return;
    case Listing::Landblocks:
      load_landblocks(ns);
      out.numbered(ns.terrain, position, [&](const auto& item) {
        return std::pair{fmt::format_to_n(name, 32, "{:04X}.json", item.first).out,
                         Node{NodeKind::Landblock, dir.ns, item.first}};
      });
      return;
  }
}

}  // namespace

// Positions run through named subdirectories, then named files, then generated children. A request
// resumed at start therefore picks up where the last one stopped, as long as the directory's
// contents stay the same.
void ArchiveView::list(NodeId id, std::uint64_t start, const ListFn& add) {
  State& s = *state_;
  const Node node = Node::from_id(id);
  Lister out(s, start, add);
  // A landblock directory holds only its entries, so their positions start at 0.
  if (node.kind == NodeKind::BlockDir) {
    const Namespace& ns = *s.namespaces[node.ns];
    out.entries(node.ns, block_members(ns, static_cast<std::uint16_t>(node.key)), NodeKind::BlockLink, 0);
    return;
  }
  if (node.kind == NodeKind::WeenieDir) {
    load_weenies(s, node.ns);
    const auto& weenies = s.namespaces[node.ns]->weenies;
    // Directory K covers wcids from K times kWeeniesPerDir through the following kWeeniesPerDir
    // minus one. Computing in 64 bits and capping at 0xFFFFFFFF keeps the upper bound from
    // wrapping past the last wcid.
    const std::uint64_t first = std::uint64_t{node.key} * kWeeniesPerDir;
    const auto begin = weenies.lower_bound(static_cast<std::uint32_t>(first));
    const auto last = std::min<std::uint64_t>(first + kWeeniesPerDir - 1, 0xFFFFFFFFull);
    const auto end = weenies.upper_bound(static_cast<std::uint32_t>(last));
    char* name = out.buffer();
    out.numbered(std::ranges::subrange(begin, end), 0, [&](const auto& item) {
      return std::pair{fmt::format_to_n(name, 32, "{}.json", item.first).out,
                       Node{NodeKind::Weenie, node.ns, item.first}};
    });
    return;
  }
  // Every other kind is a file and has no children.
  if (node.kind != NodeKind::Dir) return;
  const Dir& dir = s.dirs[node.key];
  std::uint64_t position = 0;
  for (const auto& [sub_name, sub] : dir.dirs) {
    if (!out.give(sub_name, Node{NodeKind::Dir, 0, sub}, position++)) return;
  }
  for (const auto& [file_name, file] : dir.files) {
    if (!out.give(file_name, file, position++)) return;
  }
  list_generated(s, dir, position, out);
}

}  // namespace vandrel::mount
