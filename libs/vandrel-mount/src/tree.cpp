/*
 * Builds and serves the directory tree of a mounted archive. Tree::build reads either a DAT's file
 * list or an archive's listed entries and splits them into namespaces. add_namespace gives each
 * namespace a fixed set of directories (raw, by-type, native, records and, when present,
 * by-landblock and weenies). Nodes are small (kind, namespace, key) values, and lookup and list
 * resolve names against each namespace's id-ordered members, with the type, landblock, weenie and
 * terrain indexes built lazily under call_once. File content comes from generate, which content_of
 * caches in an LRU ContentCache keyed by the node's ino(), recording sizes so that size_of can
 * answer later without reading.
 */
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

// Type codes compared with entries' type_code; kWeenieTable is matched against the type code in a
// VRA but against the top byte of the id in a DAT (see add_namespace).
constexpr std::uint32_t kTexture = static_cast<std::uint32_t>(dat::DatFileType::Texture);
constexpr std::uint32_t kAudio = static_cast<std::uint32_t>(dat::DatFileType::Audio);
constexpr std::uint32_t kLandblock = static_cast<std::uint32_t>(dat::DatFileType::Landblock);
constexpr std::uint32_t kWeenieTable = 0x0E;

// The directory of a type: its display label with "/" as "_", or the code.
std::string type_dir_name(std::uint32_t code) {
  // A code with no known type gets a hex name, so code 0x1F becomes "Type 1F"; a known label's "/"
  // is replaced so that one type never becomes two nested directories.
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
  // The width is checked before parsing, so an id stem must be exactly 8 digits: "0000001A"
  // parses, "1A" does not. For base 16 the islower test rejects "a" to "f", so a name resolves
  // only in the uppercase spelling that listings produce, and each entry has one name.
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  for (char c : text) {
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))
                   : !std::isdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  T value{};
  // from_chars can still fail on range: with base 10 and up to 10 digits, "9999999999" exceeds
  // uint32 and yields nullopt. The end check rejects any unparsed tail.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The id is padded to 8 hex digits but the type code is not padded, so id 0x0600001A of type 6 is
// named "0600001A.6".
std::string raw_name(const dat::ArchiveEntry& entry) {
  return fmt::format("{:08X}.{:X}", entry.id, entry.type_code);
}
// Only texture and audio entries reach the native listing (see load_types), so every entry that is
// not a texture is named wav.
const char* native_extension(const dat::ArchiveEntry& entry) {
  return entry.type_code == kTexture ? "jpg" : "wav";
}

// Copies the text into a fresh shared buffer so that the cached content owns its bytes once the
// string is gone.
Content content_from(std::string_view text) {
  auto bytes = std::make_shared<dat::Bytes>(text.size());
  std::memcpy(bytes->data(), text.data(), text.size());
  return bytes;
}

void append_float(std::string& out, float value) {
  // JSON has no literal for NaN or infinity, so a non-finite component is written as null instead.
  if (std::isfinite(value)) {
    common::append_plain_f32(out, value);
  } else {
    out += "null";
  }
}

// One element of the "objects" array: the id as 0x-prefixed hex, the origin, then the orientation
// quaternion, with scale always written as 1.0.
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
  // std::exchange yields true only on the first call, so a comma precedes every element except the
  // first. The flag spans both loops, so stabs and buildings form one array.
  bool first = true;
  // When there is no objects record, the array is left empty and only closed.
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

// A hit is moved to the front of order_, marking it most recently used; splice moves the list node
// itself, so the iterators held in index_ stay valid.
Content ContentCache::find(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void ContentCache::put(std::uint64_t key, const Content& content) {
  // Each entry is charged its size plus 64. Content costing more than the whole capacity is never
  // stored, because it would evict everything including itself: with capacity 1000, a 936-byte
  // file is kept and a 937-byte one is not.
  const std::uint64_t cost = content->size() + 64;
  if (cost > capacity_) return;
  std::lock_guard lock(mutex_);
  // When two threads generate the same file, both call put; the first stored copy wins and the
  // second is dropped without changing used_.
  if (index_.contains(key)) return;
  order_.emplace_front(key, content);
  index_.emplace(key, order_.begin());
  used_ += cost;
  // Eviction takes the least recently used entries from the back. The new entry is at the front
  // and its own cost fits the capacity, so it survives the loop.
  while (used_ > capacity_) {
    auto& last = order_.back();
    used_ -= last.second->size() + 64;
    index_.erase(last.first);
    order_.pop_back();
  }
}

// Indexes one of two sources: the DAT's file list, converted on each call, or the entries listed
// from the archive. The index always refers to whichever source build chose.
dat::ArchiveEntry Tree::entry(std::uint32_t index) const {
  if (dat_files_ == nullptr) return list_.entries[index];
  return dat::dat_archive_entry(dat_files_->begin()[index], dat_kind_, dat_namespace_);
}

std::uint32_t Tree::entry_count() const {
  return static_cast<std::uint32_t>(dat_files_ != nullptr ? dat_files_->size() : list_.entries.size());
}

std::uint32_t Tree::new_dir(std::uint32_t parent, const std::string& name) {
  // An existing child of the same name is returned rather than duplicated; add_namespace relies on
  // this to detect labels that share directories.
  if (auto found = dirs_[parent].dirs.find(name); found != dirs_[parent].dirs.end()) {
    return found->second;
  }
  const auto index = static_cast<std::uint32_t>(dirs_.size());
  // emplace_back can reallocate dirs_, so the parent is re-indexed afterwards rather than held by
  // reference.
  dirs_.emplace_back().parent = parent;
  dirs_[parent].dirs.emplace(name, index);
  return index;
}

dat::DatResult<std::unique_ptr<Tree>> Tree::build(const dat::Archive& archive,
                                                  const MountOptions& options) {
  std::unique_ptr<Tree> tree(new Tree(archive, options));
  // dirs_[0] is the root; every Dir node's key is an index into dirs_.
  tree->dirs_.emplace_back();
  // A DAT has one namespace. Its members are indexes 0..count-1 as one run, so no id list is
  // stored.
  if (const auto* db = archive.dat()) {
    // One namespace, whose entries are the directory as it is.
    tree->dat_files_ = &db->files();
    tree->dat_kind_ = dat::dataset_kind(db->header());
    const auto label = dat::dataset_label(tree->dat_kind_);
    // The namespace index is set only when the dataset has a label; without one, entries keep the
    // unset index.
    if (label) {
      tree->list_.labels.emplace_back(*label);
      tree->dat_namespace_ = 0;
    }
    const std::uint32_t count = tree->entry_count();
    // An empty DAT mounts as a bare root with no namespace directory.
    if (count == 0) return tree;
    auto space = std::make_unique<Namespace>();
    space->label = label.value_or("");
    space->by_id = Members(0, count);
    tree->namespaces_.push_back(std::move(space));
    if (auto added = tree->add_namespace(0); !added) return std::unexpected(added.error());
    return tree;
  }

  auto listed = dat::list_entries(archive);
  if (!listed) return std::unexpected(std::move(listed.error()));
  tree->list_ = std::move(*listed);
  const auto& entries = tree->list_.entries;
  // Namespaces by label index; entries without a label share one more.
  const std::uint32_t labels = static_cast<std::uint32_t>(tree->list_.labels.size());
  // One slot per label plus a final slot, at index labels, for entries that carry no namespace.
  std::vector<std::unique_ptr<Namespace>> spaces(labels + 1);
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    // Entries whose namespace could not be read are left out of every namespace.
    if (entry.namespace_index == dat::ArchiveEntry::kInvalidNamespace) continue;  // unreadable
    const std::uint32_t slot =
        entry.namespace_index == dat::ArchiveEntry::kNoNamespace ? labels : entry.namespace_index;
    auto& space = spaces[slot];
    if (!space) {
      std::string_view label = tree->list_.label(entry);
      // With a namespace chosen by label, other namespaces are never created; because their slot
      // stays null, the label test repeats for each of their entries.
      if (options.namespace_label && label != *options.namespace_label) continue;
      space = std::make_unique<Namespace>();
      space->label = label;
    }
    space->list.push_back(i);
  }
  // When nothing matched the chosen label, a label that fails to parse as a NamespaceChoice
  // reports that parse error; otherwise the error is not-found.
  if (options.namespace_label &&
      std::none_of(spaces.begin(), spaces.end(), [](const auto& s) { return s != nullptr; })) {
    if (const dat::NamespaceChoice choice(*options.namespace_label); !choice.parsed()) {
      return std::unexpected(choice.parsed().error());
    }
    return std::unexpected(dat::DatError::namespace_not_found(*options.namespace_label));
  }
  for (auto& space : spaces) {
    if (!space) continue;
    // Node numbers hold a namespace in 28 bits.
    if (tree->namespaces_.size() >= (1u << 28)) {
      return std::unexpected(dat::DatError::output("Refusing to mount: too many namespaces"));
    }
    auto& ids = space->list;
    // A VRA lists each namespace's entries by id; one stored as a sorted
    // run of the index needs no list of its own.
    const auto by_id = [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; };
    if (!std::is_sorted(ids.begin(), ids.end(), by_id)) std::stable_sort(ids.begin(), ids.end(), by_id);
    ids.erase(std::unique(ids.begin(), ids.end(),
                          [&](std::uint32_t a, std::uint32_t b) { return entries[a].id == entries[b].id; }),
              ids.end());
    // Distinct, sorted indexes whose span equals their count are exactly consecutive: {5, 6, 7}
    // gives 7 - 5 + 1 = 3, stored as Members(5, 3). Swapping with an empty vector releases the
    // memory, which clear would keep.
    if (ids.back() - ids.front() + 1 == ids.size() && std::is_sorted(ids.begin(), ids.end())) {
      space->by_id = Members(ids.front(), static_cast<std::uint32_t>(ids.size()));
      std::vector<std::uint32_t>().swap(ids);
    } else {
      space->by_id = Members(std::span<const std::uint32_t>(ids));
    }
    // Only namespaces that were created get an index, so namespaces_ stays dense even when labels
    // are skipped.
    const auto index = static_cast<std::uint32_t>(tree->namespaces_.size());
    tree->namespaces_.push_back(std::move(space));
    if (auto added = tree->add_namespace(index); !added) return std::unexpected(added.error());
  }
  return tree;
}

dat::DatResult<void> Tree::add_namespace(std::uint32_t ns_index) {
  Namespace& ns = *namespaces_[ns_index];
  const bool is_vra = archive_.vra() != nullptr;
  // What the namespace holds, in one pass: its types, and the entries the
  // records come from.
  // The types, each run of one taken once, then sorted and made distinct: a
  // crafted index of a million types in falling order costs a sort.
  std::vector<std::uint32_t> types;
  // Adjacent repeats are dropped while scanning, so a run of one type adds a single code before
  // the sort.
  for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
    const std::uint32_t i = ns.by_id[k];
    const dat::ArchiveEntry e = entry(i);
    if (types.empty() || types.back() != e.type_code) types.push_back(e.type_code);
    if (e.id == dat::kSpellTableId) ns.spell_table = i;
    // The weenie sources are told apart differently by archive kind; every match is kept, in id
    // order.
    if (is_vra ? e.type_code == kWeenieTable : (e.id >> 24) == kWeenieTable) ns.weenie_tables.push_back(i);
    if (e.type_code == kLandblock) ns.has_landblocks = true;
  }
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());

  // The namespace's directory: its label as a path. Labels are the archive's
  // to choose: two that give one directory ("a/." and "a/..", "x" and "x/"),
  // or one inside another's ("x" and "x/raw"), would hide one namespace's
  // files behind the other's, so such a mount is refused.
  std::vector<std::string> parts;
  if (ns.label.empty()) {
    parts.push_back("default");
  } else {
    // Splits on "/": "a//b/.." gives "a", "_", "b", "_", while "x/" ends after "x", which is why
    // "x" and "x/" collide.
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
  // Descending from the root, reaching a directory that is already a namespace's top means the new
  // namespace lies inside it. fresh records whether the final directory had to be created.
  std::uint32_t top = 0;
  bool fresh = false;
  for (const std::string& part : parts) {
    if (const auto owner = namespace_dirs_.find(top); owner != namespace_dirs_.end()) {
      return std::unexpected(dat::DatError::output(fmt::format(
          "Refusing to mount: namespace {} lies inside the directory of namespace {}",
          dat::quote(ns.label), dat::quote(owner->second))));
    }
    fresh = !dirs_[top].dirs.contains(part);
    top = new_dir(top, part);
  }
  // A final directory that already existed is another namespace's top or one of its ancestors. For
  // example, "x/raw" mounted before "x" leaves "x" existing, so "x" is refused; in the other
  // order, "x/raw" meets x's top and fails the check above.
  if (!fresh) {
    return std::unexpected(dat::DatError::output(fmt::format(
        "Refusing to mount: the directory {} of namespace {} is already another namespace's",
        dat::quote(fmt::format("{}", fmt::join(parts, "/"))), dat::quote(ns.label))));
  }
  namespace_dirs_.emplace(top, ns.label);
  // Listing directories store no entries; lookup and list compute their contents from the
  // namespace they point to.
  const auto make = [&](std::uint32_t parent, const std::string& name, Listing listing) {
    const std::uint32_t dir = new_dir(parent, name);
    dirs_[dir].listing = listing;
    dirs_[dir].ns = ns_index;
    return dir;
  };
  make(top, "raw", Listing::Raw);
  const std::uint32_t by_type = make(top, "by-type", Listing::None);
  for (const std::uint32_t code : types) {
    // Each type directory records its code so that TypeLinks listings can find their members.
    dirs_[make(by_type, type_dir_name(code), Listing::TypeLinks)].type = code;
  }
  make(top, "native", Listing::Native);
  const std::uint32_t records = make(top, "records", Listing::None);
  // spells.json is a fixed file with key 0; generate finds the table through ns.spell_table.
  if (ns.spell_table) dirs_[records].files.emplace("spells.json", Node{NodeKind::Spells, ns_index, 0});
  if (!ns.weenie_tables.empty()) make(records, "weenies", Listing::Weenies);
  if (ns.has_landblocks) {
    // blocks_dir is kept so that parent() can answer for a landblock directory, which has no Dir
    // of its own.
    ns.blocks_dir = make(top, "by-landblock", Listing::Blocks);
    make(records, "landblocks", Listing::Landblocks);
  }
  return {};
}

void Tree::load_types(Namespace& ns) {
  // call_once lets concurrent requests share one build. The lists are filled in by_id order, so
  // each stays sorted by id, which find_entry's binary search needs.
  std::call_once(ns.types_once, [&] {
    for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
      const std::uint32_t i = ns.by_id[k];
      const std::uint32_t code = entry(i).type_code;
      ns.by_type[code].push_back(i);
      if (code == kTexture || code == kAudio) ns.native.push_back(i);
    }
  });
}

void Tree::load_blocks(Namespace& ns) {
  std::call_once(ns.blocks_once, [&] {
    // block_starts holds the position of the first member of each run with the same high 16 bits.
    // For ids 0x12340001, 0x12340005 and 0x12350000 it is {0, 2}. This counts on by_id being in id
    // order, as the binary searches do.
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
      const std::uint32_t high = entry(ns.by_id[k]).id >> 16;
      if (k == 0 || high != last) ns.block_starts.push_back(static_cast<std::uint32_t>(k));
      last = high;
    }
  });
}

void Tree::load_landblocks(Namespace& ns) {
  // The landblock records, chosen as the library's landblock walk chooses
  // them, from this namespace's entries: the terrain records, and the
  // object records beside them sorted by (namespace, id).
  std::call_once(ns.landblocks_once, [&] {
    for (std::size_t k = 0; k < ns.by_id.size(); ++k) {
      const dat::ArchiveEntry e = entry(ns.by_id[k]);
      if (e.type_code == kLandblock) {
        // terrain maps a landblock number to its position in landblocks.terrain, so one number
        // finds the entry that read_landblock needs.
        ns.terrain.emplace(static_cast<std::uint16_t>(e.id >> 16),
                           static_cast<std::uint32_t>(ns.landblocks.terrain.size()));
        ns.landblocks.terrain.push_back(e);
      } else if ((e.id & 0xFFFF) == (dat::landblock_info_file_id(0) & 0xFFFF)) {
        ns.landblocks.infos.push_back(e);
      }
    }
  });
}

void Tree::load_weenies(Namespace& ns) {
  std::call_once(ns.weenies_once, [&] {
    // ns.weenies maps a wcid to the entry holding it and whether that entry is a single weenie.
    // Unreadable entries are skipped, and a table is tried before a single weenie.
    for (std::uint32_t index : ns.weenie_tables) {
      auto bytes = dat::read_entry_content(archive_, entry(index));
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

// A lower bound by entry id, returning members.size() when every id is smaller. The 64-bit id lets
// callers pass 0x100000000, one past any 32-bit id.
std::size_t Tree::first_at_or_after(Members members, std::uint64_t id) const {
  std::size_t low = 0, count = members.size();
  while (count > 0) {
    const std::size_t half = count / 2;
    if (entry(members[low + half]).id < id) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

Members Tree::block_members(const Namespace& ns, std::uint16_t landblock) const {
  const Members members = ns.by_id;
  // Landblock 0x1234 covers ids from 0x12340000 up to, but not including, 0x12350000; the
  // difference of the two bounds is the member count.
  const std::size_t begin = first_at_or_after(members, std::uint64_t{landblock} << 16);
  const std::size_t end = first_at_or_after(members, (std::uint64_t{landblock} + 1) << 16);
  return members.sub(begin, end - begin);
}

bool Tree::valid(const Node& node) const {
  // Checks that a node's fields are in range before other methods index with them. Dir nodes
  // always carry namespace 0 and a key into dirs_.
  if (node.kind == NodeKind::Dir) return node.ns == 0 && node.key < dirs_.size();
  if (node.ns >= namespaces_.size()) return false;
  switch (node.kind) {
    case NodeKind::BlockDir:
    case NodeKind::Landblock:
      return node.key <= 0xFFFF;  // a landblock number, looked up when used
    case NodeKind::Dir:
    case NodeKind::Spells:
    case NodeKind::Weenie:
      // Spells and Weenie keys are checked only when looked up, where a miss gives nullopt or
      // not-found.
      return true;  // looked up by key when used
    case NodeKind::Raw:
    case NodeKind::TypeLink:
    case NodeKind::BlockLink:
    case NodeKind::Native:
      return node.key < entry_count();
  }
  return false;
}

std::optional<Node> Tree::find_entry(Members members, NodeKind kind, std::uint32_t ns,
                                     std::string_view name) const {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  // The stem must be 8 uppercase hex digits, matched by binary search against the members' ids.
  const auto id = parse_number<std::uint32_t>(stem, 16, 8, 8);
  if (!id) return std::nullopt;
  const std::size_t low = first_at_or_after(members, *id);
  if (low == members.size()) return std::nullopt;
  const std::uint32_t index = members[low];
  const dat::ArchiveEntry e = entry(index);
  if (e.id != *id) return std::nullopt;
  if (kind == NodeKind::Native) {
    if (extension != native_extension(e)) return std::nullopt;
  } else {
    const auto type = parse_number<std::uint32_t>(extension, 16, 1, 8);
    // Re-formatting the parsed type must give back the same text, so "0600001A.06" is rejected
    // because type 6 is spelled "6".
    if (!type || *type != e.type_code || fmt::format("{:X}", *type) != extension) return std::nullopt;
  }
  return Node{kind, ns, index};
}

// Names are tried in a fixed order: fixed subdirectories, then fixed files, then the directory's
// computed listing.
std::optional<Node> Tree::lookup(const Node& parent, std::string_view name) {
  if (parent.kind == NodeKind::BlockDir) {
    const Namespace& ns = *namespaces_[parent.ns];
    return find_entry(block_members(ns, static_cast<std::uint16_t>(parent.key)), NodeKind::BlockLink,
                      parent.ns, name);
  }
  if (parent.kind != NodeKind::Dir) return std::nullopt;
  const Dir& dir = dirs_[parent.key];
  if (auto sub = dir.dirs.find(name); sub != dir.dirs.end()) return Node{NodeKind::Dir, 0, sub->second};
  if (auto file = dir.files.find(name); file != dir.files.end()) return file->second;
  if (dir.listing == Listing::None) return std::nullopt;
  Namespace& ns = *namespaces_[dir.ns];
  switch (dir.listing) {
    case Listing::None:
      return std::nullopt;
    case Listing::Raw:
      return find_entry(ns.by_id, NodeKind::Raw, dir.ns, name);
    case Listing::TypeLinks: {
      load_types(ns);
      const auto found = ns.by_type.find(dir.type);
      if (found == ns.by_type.end()) return std::nullopt;
      return find_entry(Members(std::span<const std::uint32_t>(found->second)), NodeKind::TypeLink,
                        dir.ns, name);
    }
    case Listing::Native:
      load_types(ns);
      return find_entry(Members(std::span<const std::uint32_t>(ns.native)), NodeKind::Native, dir.ns,
                        name);
    case Listing::Blocks: {
      // A landblock directory name is exactly 4 uppercase hex digits and exists only when at least
      // one member lies in that landblock.
      const auto landblock = parse_number<std::uint16_t>(name, 16, 4, 4);
      if (!landblock || block_members(ns, *landblock).size() == 0) return std::nullopt;
      return Node{NodeKind::BlockDir, dir.ns, *landblock};
    }
    case Listing::Weenies:
    case Listing::Landblocks: {
      const auto dot = name.find('.');
      if (dot == std::string_view::npos || name.substr(dot + 1) != "json") return std::nullopt;
      const std::string_view stem = name.substr(0, dot);
      if (dir.listing == Listing::Weenies) {
        const auto wcid = parse_number<std::uint32_t>(stem, 10, 1, 10);
        // The decimal round trip rejects leading zeros, so "007.json" does not name weenie 7.
        if (!wcid || fmt::format("{}", *wcid) != stem) return std::nullopt;
        load_weenies(ns);
        if (!ns.weenies.contains(*wcid)) return std::nullopt;
        return Node{NodeKind::Weenie, dir.ns, *wcid};
      }
      const auto landblock = parse_number<std::uint16_t>(stem, 16, 4, 4);
      if (!landblock) return std::nullopt;
      load_landblocks(ns);
      if (!ns.terrain.contains(*landblock)) return std::nullopt;
      return Node{NodeKind::Landblock, dir.ns, *landblock};
    }
  }
  return std::nullopt;
}

Node Tree::parent(const Node& dir) const {
  // A BlockDir's parent is its namespace's by-landblock directory. Any other non-directory node
  // gets the root.
  if (dir.kind == NodeKind::BlockDir) return Node{NodeKind::Dir, 0, namespaces_[dir.ns]->blocks_dir};
  if (dir.kind != NodeKind::Dir) return root();
  return Node{NodeKind::Dir, 0, dirs_[dir.key].parent};
}

std::uint64_t Tree::subdirectories(const Node& node) {
  if (node.kind != NodeKind::Dir) return 0;
  const Dir& dir = dirs_[node.key];
  // A by-landblock directory adds one subdirectory per landblock run to its fixed ones, which
  // requires building block_starts.
  if (dir.listing != Listing::Blocks) return dir.dirs.size();
  Namespace& ns = *namespaces_[dir.ns];
  load_blocks(ns);
  return dir.dirs.size() + ns.block_starts.size();
}

void Tree::list(const Node& node, std::uint64_t start,
                const std::function<bool(std::string_view, const Node&, std::uint64_t)>& add) {
  // 32 bytes holds the longest name, "FFFFFFFF.FFFFFFFF" at 17 characters; format_to_n would
  // truncate anything longer.
  char name[32];
  // A run of entries, straight to the start: a listing is read in many
  // small requests.
  const auto entries = [&](Members members, NodeKind kind, std::uint32_t ns, std::uint64_t position) {
    // Positions number every item in order: subdirectories, then files, then the listing. A run
    // jumps directly to start: with 3 fixed items and start 10, k begins at 7.
    for (std::size_t k = start > position ? start - position : 0; k < members.size(); ++k) {
      const std::uint32_t index = members[k];
      const dat::ArchiveEntry e = entry(index);
      const auto end = kind != NodeKind::Native
                           ? fmt::format_to_n(name, sizeof name, "{:08X}.{:X}", e.id, e.type_code)
                           : fmt::format_to_n(name, sizeof name, "{:08X}.{}", e.id, native_extension(e));
      // add returns false when the reply is full, which ends the listing; a later call resumes
      // from the position passed here.
      if (!add(std::string_view(name, end.out), Node{kind, ns, index}, position + k)) return;
    }
  };
  if (node.kind == NodeKind::BlockDir) {
    const Namespace& ns = *namespaces_[node.ns];
    entries(block_members(ns, static_cast<std::uint16_t>(node.key)), NodeKind::BlockLink, node.ns, 0);
    return;
  }
  if (node.kind != NodeKind::Dir) return;
  const Dir& dir = dirs_[node.key];
  std::uint64_t position = 0;
  for (const auto& [sub_name, sub] : dir.dirs) {
    if (position >= start && !add(sub_name, Node{NodeKind::Dir, 0, sub}, position)) return;
    ++position;
  }
  for (const auto& [file_name, file] : dir.files) {
    if (position >= start && !add(file_name, file, position)) return;
    ++position;
  }
  if (dir.listing == Listing::None) return;
  Namespace& ns = *namespaces_[dir.ns];
  switch (dir.listing) {
    case Listing::None:
      return;
    case Listing::Raw:
      entries(ns.by_id, NodeKind::Raw, dir.ns, position);
      return;
    case Listing::TypeLinks: {
      load_types(ns);
      const auto found = ns.by_type.find(dir.type);
      if (found != ns.by_type.end()) {
        entries(Members(std::span<const std::uint32_t>(found->second)), NodeKind::TypeLink, dir.ns,
                position);
      }
      return;
    }
    case Listing::Native:
      load_types(ns);
      entries(Members(std::span<const std::uint32_t>(ns.native)), NodeKind::Native, dir.ns, position);
      return;
    case Listing::Blocks:
      load_blocks(ns);
      // Each landblock is named by the high 16 bits of the first id in its run.
      for (std::size_t k = start > position ? start - position : 0; k < ns.block_starts.size(); ++k) {
        const auto landblock = static_cast<std::uint16_t>(entry(ns.by_id[ns.block_starts[k]]).id >> 16);
        const auto end = fmt::format_to_n(name, sizeof name, "{:04X}", landblock);
        if (!add(std::string_view(name, end.out), Node{NodeKind::BlockDir, dir.ns, landblock},
                 position + k)) {
          return;
        }
      }
      return;
    case Listing::Weenies:
      load_weenies(ns);
      // The weenie and landblock maps cannot be indexed by position, so items before start are
      // stepped over one by one.
      for (const auto& [wcid, source] : ns.weenies) {
        if (position >= start) {
          const auto end = fmt::format_to_n(name, sizeof name, "{}.json", wcid);
          if (!add(std::string_view(name, end.out), Node{NodeKind::Weenie, dir.ns, wcid}, position)) return;
        }
        ++position;
      }
      return;
    case Listing::Landblocks:
      load_landblocks(ns);
      for (const auto& [landblock, k] : ns.terrain) {
        if (position >= start) {
          const auto end = fmt::format_to_n(name, sizeof name, "{:04X}.json", landblock);
          if (!add(std::string_view(name, end.out), Node{NodeKind::Landblock, dir.ns, landblock},
                   position)) {
            return;
          }
        }
        ++position;
      }
      return;
  }
}

dat::DatResult<std::uint64_t> Tree::size_of(const Node& file) {
  if (file.kind == NodeKind::Raw) {
    // A raw entry's listed size is its content length except for a compressed DAT entry, whose
    // real length needs reading.
    const dat::ArchiveEntry e = entry(file.key);
    // A compressed DAT entry declares its length inside its content.
    if (archive_.vra() != nullptr || !e.compressed()) return e.size;
  }
  const std::uint64_t key = file.ino();
  {
    std::lock_guard lock(sizes_mutex_);
    // Sizes outlive cached content, so a file read once keeps a cheap size after its bytes are
    // evicted.
    if (auto found = sizes_.find(key); found != sizes_.end()) return found->second;
  }
  // Otherwise the content is generated just to measure it; content_of also records the size.
  auto content = content_of(file);
  if (!content) return std::unexpected(std::move(content.error()));
  return (*content)->size();
}

dat::DatResult<Content> Tree::content_of(const Node& file) {
  const std::uint64_t key = file.ino();
  // On a miss the content is generated, and only success is cached and sized. Failures are noticed
  // instead, so a failing file is retried on each request.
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

dat::DatResult<Content> Tree::generate(const Node& file) {
  Namespace& ns = *namespaces_[file.ns];
  switch (file.kind) {
    case NodeKind::Dir:
    // Directories and links have no content; they fall through to the not-found at the end, as do
    // records that have disappeared.
    case NodeKind::BlockDir:
    case NodeKind::TypeLink:
    case NodeKind::BlockLink:
      break;
    case NodeKind::Raw: {
      auto bytes = dat::read_entry_content(archive_, entry(file.key));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return std::make_shared<const dat::Bytes>(std::move(*bytes));
    }
    case NodeKind::Native: {
      const dat::ArchiveEntry e = entry(file.key);
      auto bytes = dat::read_entry_content(archive_, e);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      // The native form is a prefix followed by the entry's body, copied into one buffer.
      const dat::NativeForm form =
          dat::native_form_of_type(static_cast<dat::DatFileType>(e.type_code), e.id, *bytes);
      auto out = std::make_shared<dat::Bytes>();
      out->reserve(form.prefix_size + form.body.size());
      out->insert(out->end(), form.prefix_bytes().begin(), form.prefix_bytes().end());
      out->insert(out->end(), form.body.begin(), form.body.end());
      return out;
    }
    case NodeKind::Spells: {
      if (!ns.spell_table) break;
      auto bytes = dat::read_entry_content(archive_, entry(*ns.spell_table));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto table = dat::SpellTable::unpack(*bytes);
      // A spell table that fails to unpack is reported as corruption carrying the unpack error's
      // text.
      if (!table) return std::unexpected(dat::DatError::corruption(table.error().text()));
      auto json = dat::export_spell_table(*table, {}).to_json();
      if (!json) return std::unexpected(dat::DatError::other(std::move(json.error())));
      json->push_back('\n');
      return content_from(*json);
    }
    case NodeKind::Weenie: {
      load_weenies(ns);
      const auto found_source = ns.weenies.find(file.key);
      if (found_source == ns.weenies.end()) break;
      const auto source = found_source->second;
      const std::uint32_t index = source.entry;
      const std::uint32_t file_id = entry(index).id;
      auto bytes = dat::read_entry_content(archive_, entry(index));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      common::JsonWriter w = dat::compact_json_writer();
      // single says whether the source entry is one weenie or a table. A table is searched for the
      // wcid, and the containing file's id is written with the record.
      if (source.single) {
        auto weenie = dat::Weenie::unpack(*bytes);
        if (!weenie) return std::unexpected(std::move(weenie.error()));
        dat::write_weenie_json(w, *weenie, file_id);
      } else {
        auto table = dat::WeenieTable::unpack(*bytes);
        if (!table) return std::unexpected(std::move(table.error()));
        const auto found = table->weenies.find(file.key);
        if (found == table->weenies.end()) {
          return std::unexpected(dat::DatError::not_found(file.key));
        }
        dat::write_weenie_json(w, found->second, file_id);
      }
      auto json = std::move(w).finish();
      if (!json) return std::unexpected(dat::DatError::other(std::move(json.error())));
      json->push_back('\n');
      return content_from(*json);
    }
    case NodeKind::Landblock: {
      load_landblocks(ns);
      const auto& set = ns.landblocks;
      const auto found = ns.terrain.find(static_cast<std::uint16_t>(file.key));
      if (found == ns.terrain.end()) break;
      const auto& terrain_entry = set.terrain[found->second];
      auto records = dat::read_landblock(archive_, set, terrain_entry, true);
      // The first problem the landblock read reports is returned, even when terrain was read.
      if (!records.problems.empty()) return std::unexpected(records.problems.front().error);
      if (!records.terrain) return std::unexpected(dat::DatError::not_found(terrain_entry.id));
      return content_from(landblock_json(static_cast<std::uint16_t>(file.key), *records.terrain,
                                         records.objects));
    }
  }
  return std::unexpected(dat::DatError::not_found(file.key));
}

std::string Tree::link_target(const Node& link) const {
  // Type and landblock link directories both sit two levels below the namespace's top, so
  // "../../raw/" reaches that namespace's raw directory.
  return "../../raw/" + raw_name(entry(link.key));
}

std::string Tree::describe(const Node& file) const {
  const Namespace& ns = *namespaces_[file.ns];
  // Notices use the label as written, not the sanitized directory path that add_namespace builds.
  const std::string top = ns.label.empty() ? "default" : ns.label;
  switch (file.kind) {
    case NodeKind::Dir:
    case NodeKind::BlockDir:
    case NodeKind::TypeLink:
    case NodeKind::BlockLink:
      break;
    case NodeKind::Raw:
      return fmt::format("{}/raw/{}", top, raw_name(entry(file.key)));
    case NodeKind::Native: {
      const dat::ArchiveEntry e = entry(file.key);
      return fmt::format("{}/native/{:08X}.{}", top, e.id, native_extension(e));
    }
    case NodeKind::Spells:
      return fmt::format("{}/records/spells.json", top);
    case NodeKind::Weenie:
      return fmt::format("{}/records/weenies/{}.json", top, file.key);
    case NodeKind::Landblock:
      return fmt::format("{}/records/landblocks/{:04X}.json", top, file.key);
  }
  return top;
}

// noticed_ shares sizes_mutex_. Only the first failure of each key is reported, and the callback
// runs after the lock is released.
void Tree::notice_once(std::uint64_t key, const Node& file, const dat::DatError& error) {
  if (!options_.notice) return;
  {
    std::lock_guard lock(sizes_mutex_);
    if (!noticed_.insert(key).second) return;
  }
  options_.notice(fmt::format("{}: {}", describe(file), error.message()));
}

}  // namespace vandrel::mount
