#pragma once
// A node of the view is three numbers, which are also its NodeId: what it
// is, the namespace it belongs to and a key, so that a request names what
// it is about without a path to resolve.

#include <cstdint>
#include <span>

#include "vandrel/mount/view.hpp"

namespace vandrel::mount {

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
  WeenieDir,  // records/weenies/{K}/; key: K, the wcid divided by 1000
  Table,      // records/{table}.jsonl; key: the world table
};
inline constexpr std::uint32_t kWeeniesPerDir = 1000;

struct Node {
  NodeKind kind = NodeKind::Dir;
  std::uint32_t ns = 0;  // index into the view's namespaces (0 for a Dir)
  std::uint32_t key = 0;

  // The root is 1.
  NodeId id() const {
    return ((std::uint64_t{static_cast<std::uint8_t>(kind)} << 60) | (std::uint64_t{ns} << 32) |
            key) + 1;
  }
  static Node from_id(NodeId id) {
    const std::uint64_t v = id - 1;
    return {static_cast<NodeKind>(v >> 60), static_cast<std::uint32_t>((v >> 32) & 0x0FFFFFFF),
            static_cast<std::uint32_t>(v)};
  }
  bool is_dir() const {
    return kind == NodeKind::Dir || kind == NodeKind::BlockDir || kind == NodeKind::WeenieDir;
  }
  bool is_link() const { return kind == NodeKind::TypeLink || kind == NodeKind::BlockLink; }
  NodeType type() const {
    return is_dir() ? NodeType::Directory : is_link() ? NodeType::Link : NodeType::File;
  }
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

}  // namespace vandrel::mount
