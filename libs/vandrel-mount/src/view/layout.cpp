// The directories of the view, made once when it is opened: one per
// namespace (its label as a path) with raw/, by-type/, native/, records/
// and, where they apply, by-landblock/ and the record directories.

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "documents.hpp"
#include "names.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "view_state.hpp"

namespace vandrel::mount {
namespace {

// The directory names of a label: "" is "default", and a component no
// directory can be named ("", ".", "..") reads "_".
std::vector<std::string> label_parts(std::string_view label) {
  if (label.empty()) return {"default"};
  std::vector<std::string> parts;
  while (!label.empty()) {
    const auto cut = label.find('/');
    std::string part(label.substr(0, cut));
    if (part.empty() || part == "." || part == "..") part.assign(1, '_');
    parts.push_back(std::move(part));
    label = cut == std::string_view::npos ? std::string_view{} : label.substr(cut + 1);
  }
  return parts;
}

// Labels are the archive's to choose: two that give one directory ("a/."
// and "a/..", "x" and "x/"), or one inside another's ("x" and "x/raw"),
// would hide one namespace's files behind the other's, so they are refused.
dat::DatResult<std::uint32_t> namespace_dir(ArchiveView::State& s, const std::string& label) {
  const auto parts = label_parts(label);
  std::uint32_t top = 0;
  bool fresh = false;
  for (const std::string& part : parts) {
    if (const auto owner = s.namespace_dirs.find(top); owner != s.namespace_dirs.end()) {
      return std::unexpected(dat::DatError::output(fmt::format(
          "Refusing to mount: namespace {} lies inside the directory of namespace {}",
          dat::quote(label), dat::quote(owner->second))));
    }
    fresh = !s.dirs[top].dirs.contains(part);
    top = s.new_dir(top, part);
  }
  if (!fresh) {
    return std::unexpected(dat::DatError::output(fmt::format(
        "Refusing to mount: the directory {} of namespace {} is already another namespace's",
        dat::quote(fmt::format("{}", fmt::join(parts, "/"))), dat::quote(label))));
  }
  s.namespace_dirs.emplace(top, label);
  return top;
}

// The namespace's types, each run of one taken once, then sorted and made
// distinct (a crafted index of a million types in falling order costs a
// sort), and the entries its records come from.
std::vector<std::uint32_t> survey(Namespace& ns) {
  std::vector<std::uint32_t> types;
  for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
    const std::uint32_t i = ns.by_id[k];
    const dat::ArchiveEntry e = ns.entry(i);
    if (types.empty() || types.back() != e.type_code) types.push_back(e.type_code);
    if (e.id == dat::kSpellTableId) ns.spell_table = i;
    if (dat::is_weenie_table(e)) ns.weenie_tables.push_back(i);
    if (e.type_code == kLandblockType) ns.has_landblocks = true;
  }
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types;
}

dat::DatResult<void> add_namespace(ArchiveView::State& s, std::unique_ptr<Namespace> space) {
  // Node numbers hold a namespace in 28 bits.
  if (s.namespaces.size() >= (1u << 28)) {
    return std::unexpected(dat::DatError::output("Refusing to mount: too many namespaces"));
  }
  const auto ns_index = static_cast<std::uint32_t>(s.namespaces.size());
  Namespace& ns = *s.namespaces.emplace_back(std::move(space));
  const auto types = survey(ns);
  auto top = namespace_dir(s, ns.label);
  if (!top) return std::unexpected(std::move(top.error()));
  const auto make = [&](std::uint32_t parent, const std::string& name, Listing listing) {
    const std::uint32_t dir = s.new_dir(parent, name);
    s.dirs[dir].listing = listing;
    s.dirs[dir].ns = ns_index;
    return dir;
  };
  ns.top_dir = *top;
  make(*top, "raw", Listing::Raw);
  const std::uint32_t by_type = make(*top, "by-type", Listing::None);
  for (const std::uint32_t code : types) {
    s.dirs[make(by_type, type_dir_name(code), Listing::TypeLinks)].type = code;
  }
  make(*top, "native", Listing::Native);
  const std::uint32_t records = make(*top, "records", Listing::None);
  if (ns.spell_table) s.dirs[records].files.emplace("spells.json", Node{NodeKind::Spells, ns_index, 0});
  if (!ns.weenie_tables.empty()) ns.weenies_dir = make(records, "weenies", Listing::Weenies);
  if (ns.has_landblocks) {
    ns.blocks_dir = make(*top, "by-landblock", Listing::Blocks);
    make(records, "landblocks", Listing::Landblocks);
  }
  for (const auto& table : dat::world_tables()) {
    const auto code = static_cast<std::uint32_t>(&table - dat::world_tables().data());
    s.dirs[records].files.emplace(fmt::format("{}.jsonl", table.name),
                                  Node{NodeKind::Table, ns_index, code});
  }
  return {};
}

// One entry per id, in id order: a VRA's index is sorted where it is not
// already, and a repeated id keeps its first entry. A sorted run of the
// index needs no list of its own.
void order_by_id(Namespace& ns) {
  auto& ids = ns.ids;
  const auto& entries = ns.list->entries;
  const auto by_id = [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; };
  if (!std::is_sorted(ids.begin(), ids.end(), by_id)) std::stable_sort(ids.begin(), ids.end(), by_id);
  ids.erase(std::unique(ids.begin(), ids.end(),
                        [&](std::uint32_t a, std::uint32_t b) { return entries[a].id == entries[b].id; }),
            ids.end());
  if (ids.back() - ids.front() + 1 == ids.size() && std::is_sorted(ids.begin(), ids.end())) {
    ns.by_id = Members(ids.front(), static_cast<std::uint32_t>(ids.size()));
    std::vector<std::uint32_t>().swap(ids);
  } else {
    ns.by_id = Members(std::span<const std::uint32_t>(ids));
  }
}

// A DAT is one namespace, whose entries are its directory as it is.
dat::DatResult<void> add_dat(ArchiveView::State& s, const dat::Archive& archive,
                             const dat::DatDatabase& db) {
  auto space = std::make_unique<Namespace>();
  space->archive = &archive;
  space->dat_files = &db.files();
  space->dat_kind = dat::dataset_kind(db.header());
  const auto label = dat::dataset_label(space->dat_kind);
  auto& list = *s.lists.emplace_back(std::make_unique<dat::EntryList>());
  if (label) {
    list.labels.emplace_back(*label);
    space->dat_namespace = 0;
  }
  space->list = &list;
  space->label = label.value_or("");
  const std::uint32_t count = space->entry_count();
  if (count == 0) return {};
  space->by_id = Members(0, count);
  return add_namespace(s, std::move(space));
}

}  // namespace

std::string ArchiveView::namespace_path(std::string_view label) {
  return fmt::format("{}", fmt::join(label_parts(label), "/"));
}

std::uint32_t ArchiveView::State::new_dir(std::uint32_t parent, const std::string& name) {
  if (auto found = dirs[parent].dirs.find(name); found != dirs[parent].dirs.end()) {
    return found->second;
  }
  const auto index = static_cast<std::uint32_t>(dirs.size());
  Dir& dir = dirs.emplace_back();
  dir.parent = parent;
  dir.name = name;
  dirs[parent].dirs.emplace(name, index);
  return index;
}

dat::DatResult<void> add_archive(ArchiveView::State& s, const dat::Archive& archive) {
  if (const auto* db = archive.dat()) return add_dat(s, archive, *db);
  auto listed = dat::list_entries(archive);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const dat::EntryList& list = *s.lists.emplace_back(std::make_unique<dat::EntryList>(std::move(*listed)));
  // Namespaces by label index; entries without a label share one more.
  const auto labels = static_cast<std::uint32_t>(list.labels.size());
  std::vector<std::unique_ptr<Namespace>> spaces(labels + 1);
  const auto& wanted = s.options.namespace_label;
  for (std::uint32_t i = 0; i < list.entries.size(); ++i) {
    const auto& entry = list.entries[i];
    if (entry.namespace_index == dat::ArchiveEntry::kInvalidNamespace) continue;  // unreadable
    const std::uint32_t slot =
        entry.namespace_index == dat::ArchiveEntry::kNoNamespace ? labels : entry.namespace_index;
    auto& space = spaces[slot];
    if (!space) {
      const std::string_view label = list.label(entry);
      if (wanted && label != *wanted) continue;
      space = std::make_unique<Namespace>();
      space->archive = &archive;
      space->list = &list;
      space->label = label;
    }
    space->ids.push_back(i);
  }
  for (auto& space : spaces) {
    if (!space) continue;
    order_by_id(*space);
    if (auto added = add_namespace(s, std::move(space)); !added) return added;
  }
  return {};
}

}  // namespace vandrel::mount
