// meta, list and info: reports on an archive that change nothing.

#include <algorithm>

#include <fmt/format.h>

#include "vandrel/dat/file_type.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/provider.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

// Prints the DAT header, naming the namespace from the dataset kind, or a placeholder when the
// dataset is not a known one.
void print_dat_meta(const dat::DatDatabase& db) {
  const auto& h = db.header();
  fmt::print("Magic:       0x{:08X}\n", h.magic);
  fmt::print("Block Size:  {}\n", h.block_size);
  fmt::print("Dataset:     {}\n", h.dataset);
  auto label = dat::dataset_label(dat::dataset_kind(h));
  fmt::print("Namespace:   {}\n", label ? *label : "<unknown retail dataset>");
}

}  // namespace

// Opens the archive, prints a summary line and then a block with the provider kind, the file count
// and the header fields.
CommandResult run_meta(const Meta& args) {
  auto provider = Provider::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  const auto* db = provider->dat();
  const std::size_t count = db->files().size();
  const auto kind = provider->kind_text();
  fmt::print("Loaded {} provider with {} files.\n", kind, count);
  fmt::print("--- Meta Information ---\n");
  fmt::print("Provider:    {}\n", kind);
  fmt::print("File Count:  {}\n", count);
  print_dat_meta(*db);
  return {};
}

CommandResult run_list(const List& args) {
  auto provider = Provider::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  const auto* db = provider->dat();
  const auto kind = dat::dataset_kind(db->header());
  // The directory map iterates in ascending id order.
  for (const auto& entry : db->files()) {
    fmt::print("{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", entry.id,
               dat::label(entry.file_type_in_dat(kind)), entry.size, entry.offset,
               entry.bit_flags);
  }
  return {};
}

// The archive is opened before the id is parsed, so a bad path is reported ahead of a bad id.
CommandResult run_info(const Info& args) {
  auto provider = Provider::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto id = parse_id_argument(args.id);
  if (!id) return std::unexpected(std::move(id.error()));
  const auto* db = provider->dat();
  const dat::DatFileEntry* entry = db->files().find(*id);
  // A missing id prints a line and still succeeds, so its exit status matches a found one.
  if (!entry) {
    fmt::print("File ID {:08X} not found.\n", *id);
    return {};
  }
  fmt::print("File ID: {:08X}\n", *id);
  // The type label is resolved against the dataset kind, as in list, so both commands agree on an
  // entry's type.
  fmt::print("Type:    {}\n", dat::label(entry->file_type_in_dat(dat::dataset_kind(db->header()))));
  fmt::print("Size:    {}\n", entry->size);
  fmt::print("Offset:  {:08X}\n", entry->offset);
  fmt::print("Flags:   {:08X}\n", entry->bit_flags);
  return {};
}

}  // namespace vandrel::tools
