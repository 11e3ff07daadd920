#include "tree.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/dat/archive/native_form.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::mount {
namespace {

constexpr std::uint32_t kTexture = static_cast<std::uint32_t>(dat::DatFileType::Texture);
constexpr std::uint32_t kAudio = static_cast<std::uint32_t>(dat::DatFileType::Audio);
constexpr std::uint32_t kLandblock = static_cast<std::uint32_t>(dat::DatFileType::Landblock);
constexpr std::uint32_t kWeenieTable = 0x0E;

// The directory of a type: its display label with "/" as "_", or the code.
std::string type_dir_name(std::uint32_t code) {
  const auto type = dat::file_type_from_code(code);
  if (!type) return fmt::format("Type {:X}", code);
  std::string name(dat::label(*type));
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// A number in `digits` of the given base filling the whole text.
template <class T>
std::optional<T> parse_number(std::string_view text, int base, std::size_t min_digits,
                              std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  for (char c : text) {
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))
                   : !std::isdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string raw_name(const dat::ArchiveEntry& entry) {
  return fmt::format("{:08X}.{:X}", entry.id, entry.type_code);
}
const char* native_extension(const dat::ArchiveEntry& entry) {
  return entry.type_code == kTexture ? "jpg" : "wav";
}

Content content_from(std::string_view text) {
  auto bytes = std::make_shared<dat::Bytes>(text.size());
  std::memcpy(bytes->data(), text.data(), text.size());
  return bytes;
}

void append_float(std::string& out, float value) {
  if (std::isfinite(value)) {
    common::append_plain_f32(out, value);
  } else {
    out += "null";
  }
}

void append_object(std::string& out, std::uint32_t id, const common::Frame& frame) {
  const auto& o = frame.origin;
  const auto& q = frame.orientation;
  fmt::format_to(std::back_inserter(out), "{{\"id\":\"0x{:08X}\",\"x\":", id);
  append_float(out, o.x);
  out += ",\"y\":";
  append_float(out, o.y);
  out += ",\"z\":";
  append_float(out, o.z);
  out += ",\"qw\":";
  append_float(out, q.w);
  out += ",\"qx\":";
  append_float(out, q.x);
  out += ",\"qy\":";
  append_float(out, q.y);
  out += ",\"qz\":";
  append_float(out, q.z);
  out += ",\"scale\":1.0}";
}

// {"landblock":"LLLL","id":"0xLLLLFFFF","has_objects":…,"terrain":[81],
//  "height":[81],"objects":[the lines of `landblock --objects-jsonl`]}
std::string landblock_json(std::uint16_t landblock, const dat::CellLandblock& terrain,
                           const std::optional<dat::LandblockInfo>& objects) {
  std::string out;
  fmt::format_to(std::back_inserter(out),
                 "{{\"landblock\":\"{:04X}\",\"id\":\"0x{:08X}\",\"has_objects\":{},\"terrain\":[{}],"
                 "\"height\":[{}],\"objects\":[",
                 landblock, terrain.id, terrain.has_objects, fmt::join(terrain.terrain, ","),
                 fmt::join(terrain.height, ","));
  bool first = true;
  if (objects) {
    for (const auto& stab : objects->objects) {
      if (!std::exchange(first, false)) out += ',';
      append_object(out, stab.id, stab.frame);
    }
    for (const auto& building : objects->buildings) {
      if (!std::exchange(first, false)) out += ',';
      append_object(out, building.model_id, building.frame);
    }
  }
  out += "]}\n";
  return out;
}

}  // namespace

Content ContentCache::find(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void ContentCache::put(std::uint64_t key, const Content& content) {
  const std::uint64_t cost = content->size() + 64;
  if (cost > capacity_) return;
  std::lock_guard lock(mutex_);
  if (index_.contains(key)) return;
  order_.emplace_front(key, content);
  index_.emplace(key, order_.begin());
  used_ += cost;
  while (used_ > capacity_) {
    auto& last = order_.back();
    used_ -= last.second->size() + 64;
    index_.erase(last.first);
    order_.pop_back();
  }
}

Dir& Tree::new_dir(Dir& parent, const std::string& name) {
  if (auto found = parent.dirs.find(name); found != parent.dirs.end()) return *found->second;
  Dir& dir = dirs_.emplace_back();
  parent.dirs.emplace(name, &dir);
  return dir;
}

dat::DatResult<std::unique_ptr<Tree>> Tree::build(const dat::Archive& archive,
                                                  const MountOptions& options) {
  std::unique_ptr<Tree> tree(new Tree(archive, options));
  auto listed = dat::list_entries(archive);
  if (!listed) return std::unexpected(std::move(listed.error()));
  tree->list_ = std::move(*listed);
  const bool is_vra = archive.vra() != nullptr;
  const auto& entries = tree->list_.entries;
  tree->dirs_.emplace_back();

  // Namespaces by label index; entries without a label share one more.
  const std::uint32_t labels = static_cast<std::uint32_t>(tree->list_.labels.size());
  std::vector<std::unique_ptr<Namespace>> spaces(labels + 1);
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (entry.namespace_index == dat::ArchiveEntry::kInvalidNamespace) continue;  // unreadable
    const std::uint32_t slot =
        entry.namespace_index == dat::ArchiveEntry::kNoNamespace ? labels : entry.namespace_index;
    std::string_view label = tree->list_.label(entry);
    if (is_vra && options.namespace_label && label != *options.namespace_label) continue;
    auto& space = spaces[slot];
    if (!space) {
      space = std::make_unique<Namespace>();
      space->label = label;
    }
    space->by_id.push_back(i);
  }
  if (is_vra && options.namespace_label &&
      std::none_of(spaces.begin(), spaces.end(), [](const auto& s) { return s != nullptr; })) {
    if (const dat::NamespaceChoice choice(*options.namespace_label); !choice.parsed()) {
      return std::unexpected(choice.parsed().error());
    }
    return std::unexpected(dat::DatError::namespace_not_found(*options.namespace_label));
  }
  for (auto& space : spaces) {
    if (!space) continue;
    const auto index = static_cast<std::uint32_t>(tree->namespaces_.size());
    tree->namespaces_.push_back(std::move(space));
    if (auto added = tree->add_namespace(index); !added) return std::unexpected(added.error());
  }
  return tree;
}

dat::DatResult<void> Tree::add_namespace(std::uint32_t ns_index) {
  Namespace& ns = *namespaces_[ns_index];
  const auto& entries = list_.entries;
  const bool is_vra = archive_.vra() != nullptr;
  auto& ids = ns.by_id;
  // A DAT lists its entries by id already, a VRA each namespace's.
  const auto by_id = [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; };
  if (!std::is_sorted(ids.begin(), ids.end(), by_id)) std::stable_sort(ids.begin(), ids.end(), by_id);
  ids.erase(std::unique(ids.begin(), ids.end(),
                        [&](std::uint32_t a, std::uint32_t b) {
                          return entries[a].id == entries[b].id;
                        }),
            ids.end());
  bool has_landblocks = false;
  for (std::uint32_t i : ids) {
    const auto& entry = entries[i];
    ns.by_type[entry.type_code].push_back(i);
    if (entry.type_code == kTexture || entry.type_code == kAudio) ns.native.push_back(i);
    if (entry.id == dat::kSpellTableId) ns.spell_table = i;
    if (is_vra ? entry.type_code == kWeenieTable : (entry.id >> 24) == kWeenieTable) {
      ns.weenie_tables.push_back(i);
    }
    if (entry.type_code == kLandblock) has_landblocks = true;
  }

  // The namespace's directory: its label as a path. Labels are the archive's
  // to choose: two that give one directory ("a/." and "a/..", "x" and "x/"),
  // or one inside another's ("x" and "x/raw"), would hide one namespace's
  // files behind the other's, so such a mount is refused.
  std::vector<std::string> parts;
  if (ns.label.empty()) {
    parts.push_back("default");
  } else {
    std::string_view rest = ns.label;
    while (!rest.empty()) {
      const auto cut = rest.find('/');
      // A component no directory can be named ("", ".", "..") reads "_".
      std::string part(rest.substr(0, cut));
      if (part.empty() || part == "." || part == "..") part = "_";
      parts.push_back(std::move(part));
      rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }
  }
  Dir* top = &dirs_.front();
  bool fresh = false;
  for (const std::string& part : parts) {
    if (const auto owner = namespace_dirs_.find(top); owner != namespace_dirs_.end()) {
      return std::unexpected(dat::DatError::output(fmt::format(
          "Refusing to mount: namespace {} lies inside the directory of namespace {}",
          dat::quote(ns.label), dat::quote(owner->second))));
    }
    fresh = !top->dirs.contains(part);
    top = &new_dir(*top, part);
  }
  if (!fresh) {
    return std::unexpected(dat::DatError::output(fmt::format(
        "Refusing to mount: the directory {} of namespace {} is already another namespace's",
        dat::quote(fmt::format("{}", fmt::join(parts, "/"))), dat::quote(ns.label))));
  }
  namespace_dirs_.emplace(top, ns.label);
  Dir& raw = new_dir(*top, "raw");
  raw.listing = Listing::Raw;
  raw.ns = ns_index;
  raw.entries = ids;
  Dir& by_type = new_dir(*top, "by-type");
  for (const auto& [code, members] : ns.by_type) {
    Dir& dir = new_dir(by_type, type_dir_name(code));
    dir.listing = Listing::Links;
    dir.ns = ns_index;
    dir.entries = members;
  }
  Dir& native = new_dir(*top, "native");
  native.listing = Listing::Native;
  native.ns = ns_index;
  native.entries = ns.native;
  Dir& records = new_dir(*top, "records");
  if (ns.spell_table) records.files.emplace("spells.json", FileRef{FileKind::Spells, ns_index, 0});
  if (!ns.weenie_tables.empty()) {
    Dir& weenies = new_dir(records, "weenies");
    weenies.listing = Listing::Weenies;
    weenies.ns = ns_index;
  }
  if (!has_landblocks) return {};

  // Landblocks: by-landblock/{LLLL} over the id order, and their records.
  Dir& by_landblock = new_dir(*top, "by-landblock");
  std::span<const std::uint32_t> all(ids);
  for (std::size_t begin = 0; begin < all.size();) {
    const std::uint32_t high = entries[all[begin]].id >> 16;
    std::size_t end = begin;
    while (end < all.size() && (entries[all[end]].id >> 16) == high) ++end;
    Dir& dir = new_dir(by_landblock, fmt::format("{:04X}", high));
    dir.listing = Listing::Links;
    dir.ns = ns_index;
    dir.entries = all.subspan(begin, end - begin);
    begin = end;
  }
  // The landblock records, chosen as the library's landblock walk chooses
  // them, from this namespace's entries: the terrain records, and the
  // object records beside them sorted by (namespace, id).
  dat::LandblockSet& set = ns.landblocks.emplace();
  for (std::uint32_t i : ids) {
    const auto& entry = entries[i];
    if (entry.type_code == kLandblock) {
      ns.terrain.emplace(static_cast<std::uint16_t>(entry.id >> 16),
                         static_cast<std::uint32_t>(set.terrain.size()));
      set.terrain.push_back(entry);
    } else if ((entry.id & 0xFFFF) == (dat::landblock_info_file_id(0) & 0xFFFF)) {
      set.infos.push_back(entry);
    }
  }
  Dir& landblocks = new_dir(records, "landblocks");
  landblocks.listing = Listing::Landblocks;
  landblocks.ns = ns_index;
  return {};
}

void Tree::load_weenies(Namespace& ns) {
  std::call_once(ns.weenies_once, [&] {
    for (std::uint32_t index : ns.weenie_tables) {
      auto bytes = dat::read_entry_content(archive_, list_.entries[index]);
      if (!bytes) continue;
      // A later file's weenie of the same class wins, as within a table.
      if (auto table = dat::WeenieTable::unpack(*bytes)) {
        for (const auto& [wcid, weenie] : table->weenies) ns.weenies[wcid] = {index, false};
      } else if (auto weenie = dat::Weenie::unpack(*bytes)) {
        ns.weenies[weenie->wcid] = {index, true};
      }  // else a table of another kind
    }
  });
}

std::optional<Node> Tree::resolve(std::string_view path) {
  const Dir* dir = &dirs_.front();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty()) {
    const auto cut = path.find('/');
    const std::string_view name = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    if (auto sub = dir->dirs.find(name); sub != dir->dirs.end()) {
      dir = sub->second;
      continue;
    }
    std::optional<FileRef> file;
    if (auto found = dir->files.find(name); found != dir->files.end()) {
      file = found->second;
    } else {
      file = find_in_listing(*dir, name);
    }
    if (!file || !path.empty()) return std::nullopt;
    return Node{nullptr, *file, dir->listing == Listing::Links};
  }
  return Node{dir, {}};
}

std::optional<FileRef> Tree::find_in_listing(const Dir& dir, std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  const auto& entries = list_.entries;
  switch (dir.listing) {
    case Listing::None:
      return std::nullopt;
    case Listing::Raw:
    case Listing::Links:
    case Listing::Native: {
      const auto id = parse_number<std::uint32_t>(stem, 16, 8, 8);
      if (!id) return std::nullopt;
      const auto found = std::lower_bound(
          dir.entries.begin(), dir.entries.end(), *id,
          [&](std::uint32_t index, std::uint32_t value) { return entries[index].id < value; });
      if (found == dir.entries.end() || entries[*found].id != *id) return std::nullopt;
      const auto& entry = entries[*found];
      if (dir.listing != Listing::Native) {
        const auto type = parse_number<std::uint32_t>(extension, 16, 1, 8);
        if (!type || *type != entry.type_code || fmt::format("{:X}", *type) != extension) {
          return std::nullopt;
        }
        return FileRef{FileKind::Raw, dir.ns, *found};
      }
      if (extension != native_extension(entry)) return std::nullopt;
      return FileRef{FileKind::Native, dir.ns, *found};
    }
    case Listing::Weenies: {
      if (extension != "json") return std::nullopt;
      const auto wcid = parse_number<std::uint32_t>(stem, 10, 1, 10);
      if (!wcid || fmt::format("{}", *wcid) != stem) return std::nullopt;
      Namespace& ns = *namespaces_[dir.ns];
      load_weenies(ns);
      if (!ns.weenies.contains(*wcid)) return std::nullopt;
      return FileRef{FileKind::Weenie, dir.ns, *wcid};
    }
    case Listing::Landblocks: {
      if (extension != "json") return std::nullopt;
      const auto landblock = parse_number<std::uint16_t>(stem, 16, 4, 4);
      if (!landblock || !namespaces_[dir.ns]->terrain.contains(*landblock)) return std::nullopt;
      return FileRef{FileKind::Landblock, dir.ns, *landblock};
    }
  }
  return std::nullopt;
}

void Tree::list(const Dir& dir, std::uint64_t start,
                const std::function<bool(std::string_view, mode_t, std::uint64_t)>& add) {
  std::uint64_t position = 0;
  for (const auto& [name, sub] : dir.dirs) {
    if (position >= start && !add(name, S_IFDIR, position)) return;
    ++position;
  }
  for (const auto& [name, file] : dir.files) {
    if (position >= start && !add(name, S_IFREG, position)) return;
    ++position;
  }
  const auto& entries = list_.entries;
  char name[32];
  switch (dir.listing) {
    case Listing::None:
      return;
    case Listing::Raw:
    case Listing::Links:
    case Listing::Native:
      // Straight to the start: a listing is read in many small requests.
      for (std::size_t k = start > position ? start - position : 0; k < dir.entries.size(); ++k) {
        const auto& entry = entries[dir.entries[k]];
        const mode_t mode = dir.listing == Listing::Links ? S_IFLNK : S_IFREG;
        const auto end =
            dir.listing != Listing::Native
                ? fmt::format_to_n(name, sizeof name, "{:08X}.{:X}", entry.id, entry.type_code)
                : fmt::format_to_n(name, sizeof name, "{:08X}.{}", entry.id,
                                   native_extension(entry));
        if (!add(std::string_view(name, end.out), mode, position + k)) return;
      }
      return;
    case Listing::Weenies: {
      Namespace& ns = *namespaces_[dir.ns];
      load_weenies(ns);
      for (const auto& [wcid, source] : ns.weenies) {
        if (position >= start) {
          const auto end = fmt::format_to_n(name, sizeof name, "{}.json", wcid);
          if (!add(std::string_view(name, end.out), S_IFREG, position)) return;
        }
        ++position;
      }
      return;
    }
    case Listing::Landblocks:
      for (const auto& [landblock, k] : namespaces_[dir.ns]->terrain) {
        if (position >= start) {
          const auto end = fmt::format_to_n(name, sizeof name, "{:04X}.json", landblock);
          if (!add(std::string_view(name, end.out), S_IFREG, position)) return;
        }
        ++position;
      }
      return;
  }
}

std::uint64_t Tree::key_of(const FileRef& file) {
  return (std::uint64_t{static_cast<std::uint8_t>(file.kind)} << 60) |
         (std::uint64_t{file.ns & 0x0FFFFFFF} << 32) | file.key;
}

dat::DatResult<std::uint64_t> Tree::size_of(const FileRef& file) {
  if (file.kind == FileKind::Raw) {
    const auto& entry = list_.entries[file.key];
    // A compressed DAT entry declares its length inside its content.
    if (archive_.vra() != nullptr || !entry.compressed()) return entry.size;
  }
  const std::uint64_t key = key_of(file);
  {
    std::lock_guard lock(sizes_mutex_);
    if (auto found = sizes_.find(key); found != sizes_.end()) return found->second;
  }
  auto content = content_of(file);
  if (!content) return std::unexpected(std::move(content.error()));
  return (*content)->size();
}

dat::DatResult<Content> Tree::content_of(const FileRef& file) {
  const std::uint64_t key = key_of(file);
  if (Content cached = cache_.find(key)) return cached;
  auto content = generate(file);
  if (!content) {
    notice_once(key, file, content.error());
    return content;
  }
  cache_.put(key, *content);
  std::lock_guard lock(sizes_mutex_);
  sizes_.emplace(key, (*content)->size());
  return content;
}

dat::DatResult<Content> Tree::generate(const FileRef& file) {
  Namespace& ns = *namespaces_[file.ns];
  const auto& entries = list_.entries;
  switch (file.kind) {
    case FileKind::Raw: {
      auto bytes = dat::read_entry_content(archive_, entries[file.key]);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return std::make_shared<const dat::Bytes>(std::move(*bytes));
    }
    case FileKind::Native: {
      const auto& entry = entries[file.key];
      auto bytes = dat::read_entry_content(archive_, entry);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      const dat::NativeForm form =
          dat::native_form_of_type(static_cast<dat::DatFileType>(entry.type_code), entry.id, *bytes);
      auto out = std::make_shared<dat::Bytes>();
      out->reserve(form.prefix_size + form.body.size());
      out->insert(out->end(), form.prefix_bytes().begin(), form.prefix_bytes().end());
      out->insert(out->end(), form.body.begin(), form.body.end());
      return out;
    }
    case FileKind::Spells: {
      auto bytes = dat::read_entry_content(archive_, entries[*ns.spell_table]);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto table = dat::SpellTable::unpack(*bytes);
      if (!table) return std::unexpected(dat::DatError::corruption(table.error().text()));
      auto json = dat::export_spell_table(*table, {}).to_json();
      if (!json) return std::unexpected(dat::DatError::other(std::move(json.error())));
      json->push_back('\n');
      return content_from(*json);
    }
    case FileKind::Weenie: {
      load_weenies(ns);
      const auto source = ns.weenies.at(file.key);
      const std::uint32_t index = source.entry;
      auto bytes = dat::read_entry_content(archive_, entries[index]);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      common::JsonWriter w = dat::compact_json_writer();
      if (source.single) {
        auto weenie = dat::Weenie::unpack(*bytes);
        if (!weenie) return std::unexpected(std::move(weenie.error()));
        dat::write_weenie_json(w, *weenie, entries[index].id);
      } else {
        auto table = dat::WeenieTable::unpack(*bytes);
        if (!table) return std::unexpected(std::move(table.error()));
        const auto found = table->weenies.find(file.key);
        if (found == table->weenies.end()) {
          return std::unexpected(dat::DatError::not_found(file.key));
        }
        dat::write_weenie_json(w, found->second, entries[index].id);
      }
      auto json = std::move(w).finish();
      if (!json) return std::unexpected(dat::DatError::other(std::move(json.error())));
      json->push_back('\n');
      return content_from(*json);
    }
    case FileKind::Landblock: {
      const auto& set = *ns.landblocks;
      const auto& terrain_entry = set.terrain[ns.terrain.at(static_cast<std::uint16_t>(file.key))];
      auto records = dat::read_landblock(archive_, set, terrain_entry, true);
      if (!records.problems.empty()) return std::unexpected(records.problems.front().error);
      if (!records.terrain) return std::unexpected(dat::DatError::not_found(terrain_entry.id));
      return content_from(landblock_json(static_cast<std::uint16_t>(file.key), *records.terrain,
                                         records.objects));
    }
  }
  return std::unexpected(dat::DatError::other("unknown file"));
}

std::string Tree::link_target(const FileRef& file) const {
  return "../../raw/" + raw_name(list_.entries[file.key]);
}

std::string Tree::describe(const FileRef& file) const {
  const Namespace& ns = *namespaces_[file.ns];
  const std::string top = ns.label.empty() ? "default" : ns.label;
  switch (file.kind) {
    case FileKind::Raw:
      return fmt::format("{}/raw/{}", top, raw_name(list_.entries[file.key]));
    case FileKind::Native: {
      const auto& entry = list_.entries[file.key];
      return fmt::format("{}/native/{:08X}.{}", top, entry.id, native_extension(entry));
    }
    case FileKind::Spells:
      return fmt::format("{}/records/spells.json", top);
    case FileKind::Weenie:
      return fmt::format("{}/records/weenies/{}.json", top, file.key);
    case FileKind::Landblock:
      return fmt::format("{}/records/landblocks/{:04X}.json", top, file.key);
  }
  return top;
}

void Tree::notice_once(std::uint64_t key, const FileRef& file, const dat::DatError& error) {
  if (!options_.notice) return;
  {
    std::lock_guard lock(sizes_mutex_);
    if (!noticed_.insert(key).second) return;
  }
  options_.notice(fmt::format("{}: {}", describe(file), error.message()));
}

}  // namespace vandrel::mount
