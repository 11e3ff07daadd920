/*
 * Checks a DAT archive and records what it finds in a report rather than failing on it. First the
 * header's magic, recorded size and block size are compared with the file. Then a walker goes
 * through the directory, the listed entries, their block chains and the free list, in that fixed
 * order. Compressed entries are checked by comparing the length stored in their first four bytes
 * with the length their tokens would produce. Both public entry points turn memory exhaustion into
 * an error value.
 */
#include "vandrel/dat/dat/verify.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "vandrel/dat/compress/lzss.hpp"
#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/io/coding.hpp"
#include "vandrel/dat/io/try.hpp"
#include "block_owner_walk.hpp"

namespace vandrel::dat {
namespace {

using detail::Walker;

DatResult<DatVerifyReport> verify_whole(const File& file,
                                        const std::function<void(const DatVerifyReport&)>& listed) {
  VDR_TRY(const std::uint64_t len, file.len());
  VDR_TRY(const DatHeader header, read_dat_header(file, len));

  DatVerifyReport report;
  report.header = header;
  report.file_len = len;
  auto header_problem = [&](std::string what) {
    report.leading.push_back({{VerifyPlace::Kind::Header, 0}, std::move(what)});
  };
  if (header.magic != kDatMagic) {
    header_problem(fmt::format("magic is 0x{:08X}, not 0x{:08X}", header.magic, kDatMagic));
  }
  if (header.file_size != len) {
    header_problem(fmt::format("recorded file size {} differs from the real size {}",
                               header.file_size, len));
  }
  // Blocks of four bytes or fewer carry no data, so the walk is not attempted and the report holds
  // only the header problems.
  if (header.block_size <= 4) {
    header_problem(fmt::format("block size {} leaves no room for data", header.block_size));
    return report;
  }
  Walker walker(file, report.header, len, report);
  walker.walk_directory();
  walker.sort_entries();
  // The callback sees the report once the directory is walked and sorted, before any entry's chain
  // is followed.
  if (listed) listed(report);
  walker.take_links();
  walker.walk_entries();
  walker.walk_free_list();
  return report;
}

DatResult<std::optional<std::string>> check_expansion(const BlockChainReader& chains,
                                                      const DatFileEntry& entry) {
  // Blocks are read in runs; a damaged chain ends in an error, and a length
  // beyond the file's is refused before anything is held for it.
  VDR_TRY(const std::vector<std::byte> stored, chains.read(entry.offset, entry.size));
  return check_compressed_content(stored);
}

}  // namespace

DatResult<DatVerifyReport> verify_dat(const File& file,
                                      const std::function<void(const DatVerifyReport&)>& listed) {
  return out_of_memory_as_error([&] { return verify_whole(file, listed); });
}

DatResult<std::optional<std::string>> check_compressed_entry(const BlockChainReader& chains,
                                                             const DatFileEntry& entry) {
  return out_of_memory_as_error([&] { return check_expansion(chains, entry); });
}

std::optional<std::string> check_compressed_content(std::span<const std::byte> stored) {
  if (stored.size() < 4) {
    return fmt::format("compressed content of {} bytes holds no declared length", stored.size());
  }
  const std::uint32_t declared = decode_u32(stored.data());
  // Only the length matters here: it comes from the tokens, with nothing
  // expanded.
  const std::uint64_t produced = expanded_length_lrs(stored);
  // For example, content whose first four bytes declare 100 but whose tokens produce 96 bytes is
  // reported, and nothing is decompressed either way.
  if (produced != declared) {
    return fmt::format("compressed content expands to {} bytes, not its declared {}", produced,
                       declared);
  }
  return std::nullopt;
}

}  // namespace vandrel::dat
