#pragma once
// One entry's content read into memory its caller provides, and the strict
// read of one file by its namespace and id: what a library caller gets when it
// asks for a file. Both read as read_entry_content does (entry_walk.hpp):
// damage is never passed on as content, so a compressed DAT entry that
// expands to fewer bytes than it declares fails (`export` alone keeps its
// lenient reading, Archive::get_file_in_namespace).
//
//   auto bytes = read_file(archive, "eor/portal", 0x06000001);
//   if (!bytes) return bytes.error();  // Corruption for a short expansion

#include <cstdint>
#include <functional>
#include <span>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

// Where a content goes: `size` writable bytes of the caller's (a buffer it
// allocates, say), or the error making them gave (OutOfMemory, typically).
using ContentBuffer = std::function<DatResult<std::span<std::byte>>(std::uint64_t size)>;

// The content read_entry_content gives, with the same errors, written into
// the one buffer asked of `buffer` once the length is known and the entry
// can hold it: a DAT chain's length; a compressed DAT entry's declared length
// (asked only when its stored bytes can expand that far, else the short
// expansion fails first); a VRA entry's recorded size (for a zstd frame that
// does not record it, and may expand to far less, the expansion is made
// first and then copied). Besides the buffer the call holds a compressed
// entry's stored bytes only. Its error comes back unchanged; nothing is
// asked of it for a failure found before.
[[nodiscard]] DatResult<void> read_entry_into(const Archive& archive, const ArchiveEntry& entry,
                                              const ContentBuffer& buffer,
                                              ChainReadAhead* ahead = nullptr);

// The walk's record of the file a lookup by namespace and id finds, with the
// lookup's errors (NotFound, the namespace's). Its namespace_index means
// nothing outside a walk.
[[nodiscard]] DatResult<ArchiveEntry> find_archive_entry(const Archive& archive,
                                                         const NamespaceChoice& ns,
                                                         std::uint32_t id);

// The file's content as read_entry_content reads it (found as
// find_archive_entry finds it): a short expansion fails with Corruption
// "Decompressed size mismatch for 0x{:08X}: expected {}, got {}".
[[nodiscard]] DatResult<Bytes> read_file(const Archive& archive, const NamespaceChoice& ns,
                                         std::uint32_t id);

}  // namespace vandrel::dat
