#include "block_owner_walk.hpp"

namespace vandrel::dat::detail {


void Walker::walk_directory() {
  if (header_.root_offset == 0) return;
  // Nearly every entry takes a block of its own: room for that many, up to a
  // bound, spares the copies of a growing list (pages never used are never
  // touched). Nodes that are read share no block, so when blocks are small
  // the blocks a node fills bound the entries far tighter.
  const std::uint64_t blocks = owners_.size();
  const std::uint64_t node_blocks = (kDirectoryNodeSize + payload_ - 1) / payload_;
  report_.entries.reserve(static_cast<std::size_t>(
      std::min({blocks + 1, (blocks / node_blocks + 1) * kDirectoryEntries, kReservedEntries})));
  std::vector<Frame> stack;
  if (auto root = read_node(header_.root_offset, 0)) stack.push_back(std::move(*root));
  // Key order: child 0, entry 0, child 1, entry 1, ..., child n.
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.leaf) {
      for (const auto& entry : frame.entries) take_entry(frame, entry);
      stack.pop_back();
      continue;
    }
    if (frame.step > 2 * std::size_t{frame.count}) {
      stack.pop_back();
      continue;
    }
    const std::size_t step = frame.step++;
    if (step % 2 == 1) {
      take_entry(frame, frame.entries[step / 2]);
      continue;
    }
    const std::size_t j = step / 2;
    if (j >= kDirectoryBranches || frame.branches[j] == 0) continue;
    auto child = read_node(frame.branches[j], frame.depth + 1);
    if (child) stack.push_back(std::move(*child));  // `frame` is not used after this
  }
}

void Walker::sort_entries() {
  const auto by_id = [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; };
  // A sound tree lists its entries in ascending order already.
  if (!std::is_sorted(report_.entries.begin(), report_.entries.end(), by_id)) {
    std::stable_sort(report_.entries.begin(), report_.entries.end(), by_id);
  }
}

void Walker::walk_entries() {
  report_.needs_expansion_check.assign(report_.entries.size(), false);
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < report_.entries.size(); ++i) {
    const DatFileEntry& entry = report_.entries[i];
    if (entry.size == 0) continue;
    problems.clear();
    const bool sound =
        walk_chain(entry.offset, entry.size, static_cast<std::uint32_t>(i + 1), problems);
    for (auto& p : problems) report_.entry_problems.emplace_back(i, std::move(p));
    report_.needs_expansion_check[i] = sound && entry.compressed();
  }
}

void Walker::walk_free_list() {
  std::uint64_t block = header_.free_head;
  auto problem = [&](std::string what) {
    report_.trailing.push_back({{VerifyPlace::Kind::Header, 0}, "free list: " + std::move(what)});
  };
  while (block != 0) {
    if (auto what = misplaced(block, 4)) {
      problem(std::move(*what));
      return;
    }
    std::uint32_t& owner = owners_[index_of(block)];
    if (owner == kFreeOwner) {
      problem(fmt::format("loops back to block 0x{:08X}", block));
      return;
    }
    if (owner != kNoOwner) {
      problem(fmt::format("block 0x{:08X} is in use by {}", block, describe(owner)));
      return;
    }
    owner = kFreeOwner;
    const auto link = link_at(block);
    if (!link) {
      problem(fmt::format("block 0x{:08X} cannot be read", block));
      return;
    }
    block = *link;
  }
}

}  // namespace vandrel::dat::detail
