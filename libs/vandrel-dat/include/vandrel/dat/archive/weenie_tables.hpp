#pragma once
// The weenie tables of an archive: the files whose id has the top byte 0x0E
// (a DAT), or the entries stored with type 0x0E (a VRA, which names the type
// of each entry).

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::dat {

inline constexpr std::uint32_t kWeenieTablePrefix = 0x0E;

struct WeenieTableRef {
  std::optional<ResourceNamespace> ns;  // VRA archives only
  std::uint32_t id = 0;

  NamespaceChoice choice() const { return ns ? NamespaceChoice(*ns) : NamespaceChoice(); }
};

// In index order. A VRA entry whose namespace field is not a valid label is
// left out (no lookup could reach it); fails only when the index cannot be
// read.
DatResult<std::vector<WeenieTableRef>> weenie_table_files(const Archive& archive);

// The table at `ref`, decoded; none when it cannot be read or decoded (a
// search skips such a file without a word).
std::optional<WeenieTable> read_weenie_table(const Archive& archive, const WeenieTableRef& ref);

// Hands `found` the weenie of class `wcid` of each table that holds one, in
// the tables' order, until it returns false; each table is released before
// the next is read.
void find_weenie_class(const Archive& archive, std::span<const WeenieTableRef> tables,
                       std::uint32_t wcid,
                       const std::function<bool(const WeenieTableRef&, Weenie&&)>& found);

}  // namespace vandrel::dat
