/*
 * Wraps each reader, decoder and parser that takes outside bytes as a function of one input, and
 * lists them by name in one constant table that entries and find_entry both read. Readers that
 * need a file get the input through an anonymous in-memory file. Each wrapper makes the call,
 * builds the text of any error so that path runs too, and tests properties of the result with
 * check. An input that is only rejected returns normally, while a failed property traps.
 */
#include "vandrel/fuzz/entries.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "vandrel/common/id_text.hpp"
#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/dat/verify.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/compress/lzss.hpp"
#include "vandrel/dat/compress/zstd.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/dat/records/text_encoding.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::fuzz {
namespace {

using Bytes = std::span<const std::byte>;

// Traps instead of throwing, so no caller can catch a failed property and the input ends the
// process as a crash.
void check(bool invariant) {
  if (!invariant) __builtin_trap();
}

std::string_view as_text(Bytes input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// An in-memory file holding the input, for the readers that take a file.
std::optional<dat::File> memory_file(Bytes input) {
  // The file has no path, and MFD_CLOEXEC keeps its descriptor out of any child process. If
  // creating or writing it fails, the input is dropped unchecked.
  const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  dat::File file = dat::File::from_fd(fd);
  if (!file.write_all_at(input, 0)) return std::nullopt;
  return file;
}

// Reading a few entries is enough to reach every decoding path; reading all
// of a large directory would only slow the fuzzer down.
constexpr std::size_t kEntriesRead = 64;

void dat_open(Bytes input) {
  auto file = memory_file(input);
  if (!file) return;
  auto db = dat::DatDatabase::from_source(std::move(*file));
  if (!db) {
    (void)db.error().message();
    return;
  }
  std::uint32_t previous = 0;
  bool first = true;
  for (const auto& entry : db->files()) {
    // Ids such as 5, 9, 12 pass, while a repeated 9 or a drop to 7 traps. The first entry is
    // compared with nothing, so an id of 0 is allowed there.
    check(first || entry.id > previous);  // ascending and unique
    previous = entry.id;
    first = false;
    (void)entry.file_type_in_dat(dat::dataset_kind(db->header()));
  }
}

void dat_get_file(Bytes input) {
  auto file = memory_file(input);
  if (!file) return;
  auto db = dat::DatDatabase::from_source(std::move(*file));
  if (!db) return;
  std::size_t read = 0;
  for (const auto& entry : db->files()) {
    // The post-increment lets read run from 0 to 63 before it meets kEntriesRead, so exactly 64
    // entries are fetched at most.
    if (read++ == kEntriesRead) break;
    auto content = db->get_file(entry.id);
    if (!content) (void)content.error().message();
  }
}

// The whole-file check: every problem it finds is a value, never a fault;
// the entries it lists are ascending, and a few compressed ones are expanded.
void dat_verify(Bytes input) {
  auto file = memory_file(input);
  if (!file) return;
  auto report = dat::verify_dat(*file);
  if (!report) {
    (void)report.error().message();
    return;
  }
  // The per-entry flags must match the entry list one for one. Only an empty list or a block size
  // of at most 4 is excused.
  check(report->needs_expansion_check.size() == report->entries.size() ||
        report->entries.empty() || report->header.block_size <= 4);
  std::size_t read = 0;
  const dat::BlockChainReader chains(*file, report->header.block_size, report->file_len);
  for (std::size_t i = 0; i < report->needs_expansion_check.size() && read < kEntriesRead; ++i) {
    // Equal neighbouring ids pass here, unlike dat_open. Only entries flagged for expansion count
    // toward the 64.
    check(i == 0 || report->entries[i - 1].id <= report->entries[i].id);
    if (!report->needs_expansion_check[i]) continue;
    ++read;
    auto checked = dat::check_compressed_entry(chains, report->entries[i]);
    if (!checked) (void)checked.error().message();
  }
}

// Both decoders of compressed DAT entries give the same bytes.
void lzss(Bytes input) {
  // decompress_lrs gives all bytes at once and expand_lrs streams them in pieces. Each piece must
  // fit at offset at and match whole there, so pieces of 4 and 6 bytes against a 10-byte result
  // compare bytes 0–3, then 4–9.
  const std::vector<std::byte> whole = dat::decompress_lrs(input);
  std::size_t at = 0;
  bool same = true;
  auto produced = dat::expand_lrs(input, [&](std::span<const std::byte> piece) {
    same = same && at + piece.size() <= whole.size() &&
           std::equal(piece.begin(), piece.end(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    at += piece.size();
    return dat::DatResult<void>{};
  });
  // The streamed total and the reported expanded length must also equal the one-shot size.
  check(produced && *produced == whole.size() && same);
  check(dat::expanded_length_lrs(input) == whole.size());
}

void vra_open(Bytes input) {
  auto file = memory_file(input);
  if (!file) return;
  auto reader = dat::VraReader::from_source(std::move(*file));
  if (!reader) {
    (void)reader.error().message();
    return;
  }
  // Caps the walk at 64 even when the header claims more. An entry that cannot be read is skipped,
  // not checked.
  const auto count = std::min<std::uint32_t>(reader->header().entry_count, kEntriesRead);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto entry = reader->read_entry_at(i);
    if (!entry) continue;
    (void)entry->namespace_id();
    auto data = reader->read_entry_data(*entry);
    // The data read must be size bytes long for a compressed entry and comp_size bytes otherwise,
    // as these fields are used here.
    if (data) check(data->size() == (entry->compressed() ? entry->size : entry->comp_size));
    if (entry->compressed() && reader->check_entry_range(*entry)) {
      // Expanded through the fixed buffers: the same bytes as the one-shot
      // expansion whenever the stored bytes are exactly one frame.
      std::vector<std::byte> streamed;
      // Each read fills the decoder's buffer from the file at the entry's offset plus at, and each
      // output piece is appended to streamed. Only when the expansion succeeds must the one-shot
      // read exist and equal it.
      auto expanded = dat::expand_zstd_frame(
          entry->comp_size,
          [&](std::uint64_t at, std::span<std::byte> into) -> dat::DatResult<void> {
            auto read = reader->file().read_exact_at(into, entry->offset + at);
            if (!read) return std::unexpected(read.error());
            return {};
          },
          entry->size, entry->file_id, [&](std::span<const std::byte> piece) {
            streamed.insert(streamed.end(), piece.begin(), piece.end());
            return dat::DatResult<void>{};
          });
      if (expanded) check(data && *data == streamed);
    }
    (void)reader->find_entry(entry->file_id);
    for (const auto& span : reader->namespace_spans()) {
      // A lookup under any namespace that finds something must return the very id it was asked
      // for.
      if (auto found = reader->find_entry_with_namespace_id(span.namespace_id, entry->file_id)) {
        check(found->file_id == entry->file_id);
      }
    }
  }
}

void namespace_bytes(Bytes input) {
  // The zero-filled field takes the input's first kSize bytes. A shorter input is padded with
  // zeros and a longer one is cut.
  std::array<std::byte, dat::ResourceNamespace::kSize> field{};
  std::memcpy(field.data(), input.data(), std::min(input.size(), field.size()));
  if (auto ns = dat::ResourceNamespace::from_bytes(field)) {
    // Every accepted label is also accepted as text, with the same bytes.
    auto again = dat::ResourceNamespace::make(ns->as_str());
    check(again && *again == *ns);
  }
  // Text accepted as a label must print back as exactly the same text.
  if (auto ns = dat::ResourceNamespace::make(as_text(input))) check(ns->as_str() == as_text(input));
}

void spell_table(Bytes input) {
  auto table = dat::SpellTable::unpack(input);
  if (!table) (void)table.error().text();
}

void weenie(Bytes input) {
  auto record = dat::Weenie::unpack(input);
  if (!record) (void)record.error().message();
}

void weenie_table(Bytes input) {
  auto table = dat::WeenieTable::unpack(input);
  if (!table) (void)table.error().message();
}

void cell_landblock(Bytes input) {
  auto landblock = dat::CellLandblock::unpack(input);
  if (!landblock) (void)landblock.error().message();
}

void landblock_info(Bytes input) {
  auto info = dat::LandblockInfo::unpack(input);
  if (!info) (void)info.error().message();
}

void text(Bytes input) {
  const std::string decoded = dat::decode_text(input);
  // check_utf8 must report nothing for the decoded output, whatever bytes came in.
  check(!dat::check_utf8(std::as_bytes(std::span(decoded.data(), decoded.size()))));
}

void id_text(Bytes input) {
  const auto text = as_text(input);
  if (auto id = common::parse_id_auto(text)) {
    // Hexadecimal text with its prefix reads back as the same number.
    check(common::parse_id_auto(fmt::format("0x{:X}", *id)) == *id);
  }
}

void pack_file_name(Bytes input) {
  auto parsed = dat::parse_loose_name(as_text(input));
  // A rejected name must carry at least one cause.
  if (!parsed) check(!parsed.error().causes().empty());
  // The ids read back from the name the packer's form gives them.
  if (parsed && *parsed) {
    // Reformats the name as uppercase hex, so id 0x1000 with type 3 becomes "1000.3", and it must
    // parse back to both numbers.
    auto again = dat::parse_loose_name(fmt::format("{:X}.{:X}", (*parsed)->id, (*parsed)->type_code));
    check(again && *again && (*again)->id == (*parsed)->id &&
          (*again)->type_code == (*parsed)->type_code);
  }
}

// Each name doubles as a corpus directory, so renaming an entry separates it from its stored
// inputs.
constexpr NamedEntry kEntries[] = {
    {"dat_open", dat_open},
    {"dat_get_file", dat_get_file},
    {"dat_verify", dat_verify},
    {"lzss", lzss},
    {"vra_open", vra_open},
    {"namespace_bytes", namespace_bytes},
    {"spell_table", spell_table},
    {"weenie", weenie},
    {"weenie_table", weenie_table},
    {"cell_landblock", cell_landblock},
    {"landblock_info", landblock_info},
    {"text", text},
    {"id_text", id_text},
    {"pack_file_name", pack_file_name},
};

}  // namespace

std::span<const NamedEntry> entries() { return kEntries; }

// A linear scan in table order. An unknown name gives nullptr, which a caller must test before
// calling.
Entry find_entry(std::string_view name) {
  for (const auto& e : kEntries) {
    if (e.name == name) return e.entry;
  }
  return nullptr;
}

}  // namespace vandrel::fuzz
