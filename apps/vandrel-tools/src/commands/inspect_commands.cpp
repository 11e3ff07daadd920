// meta, list and info: reports on an archive that change nothing.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "vandrel/dat/dat/file_type.hpp"
#include "commands/commands.hpp"
#include "io/json_output.hpp"
#include "vandrel/dat/archive/archive_documents.hpp"
#include "io/standard_output.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/io/try.hpp"
#include "support/try.hpp"
#include "support/text.hpp"

namespace vandrel::tools {
namespace {

// The namespace line falls back to a fixed placeholder when dataset_label yields no label for the
// header's dataset kind.
void print_dat_meta(const dat::DatDatabase& db) {
  const auto& h = db.header();
  print_out("Magic:       0x{:08X}\n", h.magic);
  print_out("Block Size:  {}\n", h.block_size);
  print_out("Dataset:     {}\n", h.dataset);
  auto label = dat::dataset_label(dat::dataset_kind(h));
  print_out("Namespace:   {}\n", label ? *label : "<unknown retail dataset>");
}

// The entry count is not printed here, since run_meta has already printed it as the file count.
void print_vra_header(const dat::VraReader& reader) {
  const auto& h = reader.header();
  print_out("Version:     {}\n", h.version);
  print_out("Index Offs:  0x{:08X}\n", h.index_offset);
  print_out("Meta Size:   {}\n", h.metadata_size);
}

// The text left-aligned in a field of `width` characters (never cut).
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  // For example, "abc" with width 5 becomes "abc  ". Text at or beyond the width is appended
  // whole, so the later columns of that line shift right.
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// One line of a DAT listing, as
// "{:08X} - {:<25} - Size: {:<10} - Offset: {:08X} - Flags: {:08X}\n", built
// by hand: a million of them are formatted per listing.
void format_dat_list_line(std::string& line, std::uint32_t id, std::string_view label,
                          std::uint32_t size, std::uint32_t offset, std::uint32_t flags) {
  // The caller reuses one buffer for every line, so clearing keeps its capacity while dropping the
  // previous entry's text.
  line.clear();
  append_hex(line, id, 8);
  line.append(" - ");
  append_padded(line, label, 25);
  line.append(" - Size: ");
  // format_int writes into its own buffer, and the result is padded to 10 columns to match the
  // {:<10} form of the pattern above.
  const auto size_text = fmt::format_int(size);
  append_padded(line, std::string_view(size_text.data(), size_text.size()), 10);
  line.append(" - Offset: ");
  append_hex(line, offset, 8);
  line.append(" - Flags: ");
  append_hex(line, flags, 8);
  line.push_back('\n');
}

// Every index entry of a VRA, read in large runs by the entry walk. An entry
// whose namespace field is no valid label ends a report there, with the error
// reading that one entry gives.
dat::DatResult<dat::EntryList> vra_entries(const dat::Archive& archive) {
  return dat::list_entries(archive);
}
// Rereads the one entry to surface its real error. If both the read and its namespace field
// succeed, a generic invalid-namespace error is returned instead.
dat::DatError invalid_label_error(const dat::VraReader& reader, std::uint32_t index) {
  auto entry = reader.read_entry_at(index);
  if (!entry) return std::move(entry).error();
  auto ns = entry->namespace_id();
  if (!ns) return std::move(ns).error();
  return dat::DatError::invalid_namespace("entry has an invalid namespace field");
}

CommandResult print_vra_namespaces(const dat::Archive& archive) {
  // A failure here prints nothing more; on success the count of labels comes first, then one line
  // per label in the container's iteration order.
  auto counts = dat::namespace_counts(archive);
  if (!counts) return std::unexpected(Report(counts.error()));
  print_out("Namespaces:  {}\n", counts->size());
  for (const auto& [label, count] : *counts) print_out("  {} -> {} entries\n", label, count);
  return {};
}

CommandResult print_meta_json(const dat::Archive& archive) {
  // If the meta cannot be read, the command fails before anything reaches standard output.
  common::JsonWriter w = dat::compact_json_writer();
  dat::JsonRecordSink sink(w);
  auto meta = dat::read_archive_meta(archive);
  if (!meta) return std::unexpected(Report(meta.error()));
  dat::describe_meta(sink, *meta);
  return print_json_line(w);
}

CommandResult print_list_jsonl(const dat::Archive& archive) {
  common::JsonWriter w = dat::compact_json_writer();
  dat::JsonRecordSink sink(w);
  if (const auto* vra = archive.vra()) {
    REPORT_TRY(const dat::EntryList list, vra_entries(archive));
    for (std::uint32_t i = 0; i < list.entries.size(); ++i) {
      const dat::ArchiveEntry& e = list.entries[i];
      // Lines for earlier entries have already been printed when an out-of-range namespace index
      // ends the listing with that entry's error.
      if (e.namespace_index >= list.labels.size()) {
        return std::unexpected(Report(invalid_label_error(*vra, i)));
      }
      // The writer is emptied for each entry, so every line is its own JSON document.
      w.reset();
      dat::describe_entry(sink, archive, list.label(e), e);
      if (auto printed = print_json_line(w); !printed) return printed;
    }
    return {};
  }
  // A DAT's lines are put together by hand, with each type's "label" member
  // written once by the JSON writer: a million of them are formatted per
  // listing.
  const auto* db = archive.dat();
  // The dataset kind comes from the header alone, so it is computed once and reused to type every
  // entry.
  const auto kind = dat::dataset_kind(db->header());
  std::map<dat::DatFileType, std::string> labels;
  // Caches each type's label, already encoded as a JSON string, so escaping runs once per distinct
  // type rather than once per entry.
  const auto label_member = [&](dat::DatFileType type) -> const std::string& {
    auto [at, fresh] = labels.try_emplace(type);
    if (fresh) {
      common::JsonWriter label = dat::compact_json_writer();
      label.string(dat::label(type));
      if (auto text = label.document()) at->second = std::string(*text);
    }
    return at->second;
  };
  StandardOutput& out = StandardOutput::get();
  std::string line;
  for (const auto& entry : db->files()) {
    const auto type = entry.file_type_in_dat(kind);
    // assign replaces the previous line. The id is written as a quoted hex string with eight
    // digits (0x1234 gives "0x00001234"); type, size, offset and flags are written as decimal
    // numbers.
    line.assign("{\"id\":\"0x");
    append_hex(line, entry.id, 8);
    line.append("\",\"type\":");
    line.append(fmt::format_int(static_cast<std::uint32_t>(type)).str());
    line.append(",\"label\":");
    line.append(label_member(type));
    line.append(",\"size\":");
    line.append(fmt::format_int(entry.size).str());
    line.append(",\"offset\":");
    line.append(fmt::format_int(entry.offset).str());
    line.append(",\"flags\":");
    line.append(fmt::format_int(entry.bit_flags).str());
    line.append("}\n");
    out.write(line);
  }
  return {};
}

}  // namespace

CommandResult run_meta(const Meta& args) {
  auto archive = dat::Archive::open(args.path);
  if (!archive) return std::unexpected(std::move(archive.error()));
  if (args.json) return print_meta_json(*archive);
  const auto* db = archive->dat();
  const auto* vra = archive->vra();
  // For a VRA the count is taken from the header's entry_count, not from walking the index.
  const std::size_t count = db ? db->files().size() : vra->header().entry_count;
  const auto kind = archive->kind_text();
  print_out("Loaded {} provider with {} files.\n", kind, count);
  print_out("--- Meta Information ---\n");
  print_out("Provider:    {}\n", kind);
  print_out("File Count:  {}\n", count);
  // A DAT ends after its header lines. A VRA goes on to its namespaces, and a failure there
  // becomes the command's result after the header lines are out.
  if (db) {
    print_dat_meta(*db);
    return {};
  }
  print_vra_header(*vra);
  return print_vra_namespaces(*archive);
}

CommandResult run_list(const List& args) {
  auto archive = dat::Archive::open(args.path);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // The JSON Lines form replaces the text listing entirely.
  if (args.jsonl) return print_list_jsonl(*archive);
  if (const auto* vra = archive->vra()) {
    // The archive's own index order.
    REPORT_TRY(const dat::EntryList list, vra_entries(*archive));
    // The index is kept so that a bad entry can be reread by position for its error.
    for (std::uint32_t i = 0; i < list.entries.size(); ++i) {
      const dat::ArchiveEntry& e = list.entries[i];
      if (e.namespace_index >= list.labels.size()) {
        return std::unexpected(Report(invalid_label_error(*vra, i)));
      }
      // Unlike the DAT lines, flags here are two hex digits and each line is prefixed with the
      // entry's namespace label.
      print_out("{}:{:08X} - {:<28} - Size: {:<10} - Offset: {:08X} - Flags: {:02X}\n",
                list.label(e), e.id, dat::type_code_label(e.type_code), e.size, e.stored_offset,
                e.flags);
    }
    return {};
  }
  const auto* db = archive->dat();
  // Each entry's type label depends on the dataset kind, so it is read from the header before the
  // loop.
  const auto kind = dat::dataset_kind(db->header());
  // The directory map iterates in ascending id order.
  StandardOutput& out = StandardOutput::get();
  std::string line;
  for (const auto& entry : db->files()) {
    format_dat_list_line(line, entry.id, dat::label(entry.file_type_in_dat(kind)), entry.size,
                         entry.offset, entry.bit_flags);
    out.write(line);
  }
  return {};
}

CommandResult run_info(const Info& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& archive = opened->archive;
  const std::uint32_t id = opened->id;
  if (archive.vra()) {
    // Any failed lookup, including an absent id, is an error for a VRA, whereas a DAT prints a
    // not-found line and succeeds in its text form.
    auto found = archive.get_vra_entry(dat::NamespaceChoice(args.namespace_label), id);
    if (!found) return std::unexpected(Report(found.error()));
    const auto& entry = **found;
    auto ns = entry.namespace_id();
    // Listing and lookup can both succeed while the namespace field still fails to decode; that
    // failure ends the command here.
    if (!ns) return std::unexpected(Report(ns.error()));
    if (args.json) {
      common::JsonWriter w = dat::compact_json_writer();
      dat::JsonRecordSink sink(w);
      dat::describe_entry_info(sink, archive, ns->as_str(), dat::vra_archive_entry(entry, 0));
      return print_json_line(w);
    }
    print_out("Namespace: {}\n", ns->as_str());
    print_out("File ID:   {:08X}\n", entry.file_id);
    print_out("Type:      {}\n", dat::type_code_label(entry.type_id));
    print_out("Size:      {}\n", entry.size);
    print_out("Offset:    {:08X}\n", entry.offset);
    print_out("Flags:     {:02X}\n", entry.flags);
    print_out("Pruned:    {}\n", entry.pruned());
    print_out("Compressed:{}\n", entry.compressed());
    return {};
  }
  const auto* db = archive.dat();
  // find returns null when the id is absent from the directory.
  const dat::DatFileEntry* entry = db->files().find(id);
  if (!entry) {
    // The JSON form has no line for an absent file: scripts get an error.
    if (args.json) return std::unexpected(Report(fmt::format("File ID {:08X} not found.", id)));
    print_out("File ID {:08X} not found.\n", id);
    return {};
  }
  if (args.json) {
    common::JsonWriter w = dat::compact_json_writer();
    dat::JsonRecordSink sink(w);
    // DAT entries carry no namespace, so the record is built with kNoNamespace and described with
    // an empty label.
    const auto walked = dat::dat_archive_entry(*entry, dat::dataset_kind(db->header()),
                                               dat::ArchiveEntry::kNoNamespace);
    dat::describe_entry_info(sink, archive, {}, walked);
    return print_json_line(w);
  }
  print_out("File ID: {:08X}\n", id);
  // As in the listing, the type comes from the entry read against the header's dataset kind.
  print_out("Type:    {}\n", dat::label(entry->file_type_in_dat(dat::dataset_kind(db->header()))));
  print_out("Size:    {}\n", entry->size);
  print_out("Offset:  {:08X}\n", entry->offset);
  print_out("Flags:   {:08X}\n", entry->bit_flags);
  return {};
}

}  // namespace vandrel::tools
