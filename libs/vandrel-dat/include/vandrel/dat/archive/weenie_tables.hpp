#pragma once
// The weenie tables of an archive: the files whose id has the top byte 0x0E
// (a DAT), or the entries stored with type 0x0E (a VRA, which names the type
// of each entry).

#include <cstdint>
#include <optional>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/io/error.hpp"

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

}  // namespace vandrel::dat
