#pragma once
// The end-to-end check of a DAT file: header, directory tree, every entry's
// block chain, the free list, and (one entry at a time, for callers that
// spread the work) the expansion of compressed entries.
//
// Every block of a chain (an entry's, a directory node's) and of the free
// list must lie inside the file, past the blocks that hold the header, and
// on a block boundary; a chain with a block that does not is followed no
// further. Blocks are tracked by their owner (a directory node, an entry,
// the free list), so a block in two places is reported where it is met the
// second time. The order of the walk, and so of the problems, is fixed:
// header, directory nodes in key order, entries by ascending id (each
// entry's chain before its content), the free list last.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/directory.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/io/file.hpp"

namespace vandrel::dat {

// Where a problem lies.
struct VerifyPlace {
  enum class Kind : std::uint8_t { Header, DirectoryNode, Entry };
  Kind kind = Kind::Header;
  std::uint32_t value = 0;  // the node's offset, the entry's id
};

struct VerifyProblem {
  VerifyPlace place;
  std::string what;
};

struct DatVerifyReport {
  DatHeader header;
  std::uint64_t file_len = 0;  // the file's real length
  // Header and directory problems, in walk order.
  std::vector<VerifyProblem> leading;
  // Every entry the tree lists (an id listed twice appears twice), by
  // ascending id.
  std::vector<DatFileEntry> entries;
  // Chain problems, as (index into entries, what), by ascending index.
  std::vector<std::pair<std::size_t, std::string>> entry_problems;
  // Whether entries[i] has a sound chain and is compressed: its expansion is
  // left to check_compressed_entry.
  std::vector<bool> needs_expansion_check;
  // Free-list problems.
  std::vector<VerifyProblem> trailing;
};

// Walks the whole file. Fails (the file cannot be checked at all) only when
// its length cannot be taken or the header cannot be read (BinRead, Io).
// `listed`, when given, is called once the directory has been walked, with
// the report holding its header, leading problems and entries (by ascending
// id) but no chain results yet: a caller may start expanding the compressed
// entries on other threads while the chains are walked, copying what it
// needs (the report goes on changing).
[[nodiscard]] DatResult<DatVerifyReport> verify_dat(
    const File& file, const std::function<void(const DatVerifyReport&)>& listed = {});

// Reads a compressed entry and expands it: the problem text when it does not
// expand to exactly its declared length, none when it does. Meant for an
// entry whose chain verify_dat found sound; any other entry ends in a read
// error at worst (a chain running out of the file, a length beyond it). `chains` reads the same file (with the report's
// block size and file length); a reader serves one thread, so threads that
// check entries at once each use their own.
[[nodiscard]] DatResult<std::optional<std::string>> check_compressed_entry(
    const BlockChainReader& chains, const DatFileEntry& entry);

// The same check of a compressed entry's stored bytes gathered already.
std::optional<std::string> check_compressed_content(std::span<const std::byte> stored);

}  // namespace vandrel::dat
