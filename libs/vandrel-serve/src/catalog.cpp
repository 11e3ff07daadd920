// The site's catalog: the namespaces served with their entries, the
// archives' meta documents, and the documents listing them.

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "site.hpp"
#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/archive/archive_documents.hpp"
#include "vandrel/dat/records/record_json.hpp"

namespace vandrel::serve {
namespace {

// A VRA namespace's entries: one per id, in id order, the first in index
// order kept.
void settle(Space& space) {
  // stable_sort keeps entries with equal ids in index order, so unique, which keeps the first of
  // each run, keeps the first in index order: ids [5a, 3, 5b] become [3, 5a, 5b] and then [3, 5a].
  auto& entries = space.listed;
  const auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_id)) {
    std::stable_sort(entries.begin(), entries.end(), by_id);
  }
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.id == b.id; }),
                entries.end());
  entries.shrink_to_fit();
}

// Counted by type; types come in runs, one map step per run.
void count_types(Space& space) {
  // A run is added to the map only when the type changes or the loop ends; the run > 0 test stops
  // the starting run_type of 0 from being counted. Types A, A, B, A give A = 3 and B = 1, in three
  // map steps.
  std::uint32_t run_type = 0;
  std::uint64_t run = 0;
  for (std::size_t k = 0; k < space.size(); ++k) {
    const std::uint32_t type = space.entry(k).type_code;
    if (run > 0 && type != run_type) {
      space.type_counts[run_type] += run;
      run = 0;
    }
    run_type = type;
    ++run;
  }
  if (run > 0) space.type_counts[run_type] += run;
}

// Adds the space when the view serves it (a namespace without entries has no directory).
void add_space(Site& site, std::unique_ptr<Space> space) {
  // The namespace path comes from the label; when the view resolves no raw directory for it, the
  // space is dropped and never counted. The three flags record whether the view resolves each
  // record document.
  mount::ArchiveView& view = *site.view;
  space->path = mount::ArchiveView::namespace_path(space->label);
  if (!view.resolve(space->path + "/raw")) return;
  count_types(*space);
  space->spells = view.resolve(space->path + "/records/spells.json").has_value();
  space->weenies = view.resolve(space->path + "/records/weenies").has_value();
  space->landblocks = view.resolve(space->path + "/records/landblocks").has_value();
  site.spaces.push_back(std::move(space));
}

// A DAT is one namespace, whose entries are its directory as it is.
void add_dat(Site& site, std::size_t index, const dat::DatDatabase& db) {
  // The space lists nothing of its own: dat_files points into the database's file list, which
  // lower_bound and entry read. A kind without a label gives an empty label.
  auto space = std::make_unique<Space>();
  space->archive = index;
  space->dat_files = &db.files();
  space->dat_kind = dat::dataset_kind(db.header());
  space->label = dat::dataset_label(space->dat_kind).value_or("");
  add_space(site, std::move(space));
}

// A VRA's namespaces, in label order.
dat::DatResult<void> add_vra(Site& site, std::size_t index, const std::optional<std::string>& wanted) {
  // One slot per label, plus a last slot (index no_label) for entries without a namespace, which
  // compares as the empty label. When a namespace is wanted, every slot whose label differs is
  // left out; with none wanted, no slot is.
  auto list = dat::list_entries(*site.archives[index].archive);
  if (!list) return std::unexpected(std::move(list.error()));
  const std::size_t no_label = list->labels.size();
  std::vector<std::unique_ptr<Space>> by_label(no_label + 1);
  std::vector<char> left_out(no_label + 1, 0);
  for (std::size_t slot = 0; slot <= no_label; ++slot) {
    const std::string_view label = slot < no_label ? std::string_view(list->labels[slot]) : "";
    left_out[slot] = wanted && label != *wanted;
  }
  for (const dat::ArchiveEntry& entry : list->entries) {
    // Entries whose namespace index is invalid belong to no slot and are skipped.
    if (entry.namespace_index == dat::ArchiveEntry::kInvalidNamespace) continue;
    const std::size_t slot =
        entry.namespace_index == dat::ArchiveEntry::kNoNamespace ? no_label : entry.namespace_index;
    if (left_out[slot]) continue;
    auto& space = by_label[slot];
    if (!space) {
      space = std::make_unique<Space>();
      space->label = list->label(entry);
      space->archive = index;
    }
    space->listed.push_back(entry);
  }
  // Slots that received no entries are still null and are removed before sorting by label.
  std::erase(by_label, nullptr);
  std::sort(by_label.begin(), by_label.end(), [](const auto& a, const auto& b) { return a->label < b->label; });
  for (auto& space : by_label) {
    settle(*space);
    add_space(site, std::move(space));
  }
  return {};
}

// Decimal only, and the whole text must parse: an empty text, a sign, trailing characters or a
// value past 64 bits give nullopt.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// An optional 0x or 0X is stripped, and then 1 to max_digits hexadecimal digits must make up the
// rest. For example, "0x1A" gives 26, while "0x" alone and values past 32 bits give nullopt.
std::optional<std::uint32_t> parse_hex_id(std::string_view text, std::size_t max_digits) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

dat::DatResult<std::unique_ptr<Site>> make_site(std::span<const ServedArchive> archives,
                                                const ServeOptions& options) {
  // Three quarters of the memory for the view's documents, the rest for tiles.
  auto site = std::make_unique<Site>(options.cache_bytes / 4);
  site->archives.assign(archives.begin(), archives.end());
  site->notice = options.notice;
  std::vector<const dat::Archive*> opened;
  for (const auto& served : archives) opened.push_back(served.archive);
  mount::ViewOptions view_options;
  view_options.namespace_label = options.namespace_label;
  // The view gets the rest of the memory and never less than 1 byte, so a cache_bytes of 0 still
  // opens it. For example, 256 MiB gives the site 64 MiB and the view 192 MiB.
  view_options.cache_bytes = std::max<std::uint64_t>(1, options.cache_bytes - options.cache_bytes / 4);
  view_options.notice = options.notice;
  auto view = mount::ArchiveView::open(opened, std::move(view_options));
  if (!view) return std::unexpected(std::move(view.error()));
  site->view = std::move(*view);
  // metas is filled in archive order, so metas[i] stays paired with archives[i]; the first archive
  // whose meta or VRA listing fails ends the whole site with that error.
  for (std::size_t i = 0; i < archives.size(); ++i) {
    auto meta = dat::read_archive_meta(*archives[i].archive);
    if (!meta) return std::unexpected(std::move(meta.error()));
    site->metas.push_back(dat::json_line([&](dat::RecordSink& s) { dat::describe_meta(s, *meta); }));
    // The line's final character is dropped before the meta document is embedded as a value in the
    // archives reply.
    site->metas.back().pop_back();
    // An archive that has a DAT database is one namespace; any other archive is read as a VRA.
    if (const auto* db = archives[i].archive->dat()) {
      add_dat(*site, i, *db);
    } else if (auto added = add_vra(*site, i, options.namespace_label); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return site;
}

Reply json_reply(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

// The namespace array is written first and placed last in the body, after the archives array that
// is built by hand from the per-archive names and the stored meta text.
Reply archives_reply(const Site& site) {
  common::JsonWriter w = dat::compact_json_writer();
  w.begin_array();
  for (const auto& space : site.spaces) {
    const dat::Archive& archive = site.archive_of(*space);
    w.begin_object();
    w.key("label");
    w.string(space->label);
    w.key("path");
    w.string(space->path);
    w.key("archive");
    w.unsigned_integer(space->archive);
    w.key("entries");
    w.unsigned_integer(space->size());
    w.key("types");
    w.begin_array();
    for (const auto& [code, count] : space->type_counts) {
      w.begin_object();
      w.key("type");
      w.unsigned_integer(code);
      w.key("label");
      w.string(dat::entry_type_label(archive, code));
      w.key("count");
      w.unsigned_integer(count);
      w.end_object();
    }
    w.end_array();
    for (const auto& [key, has] : {std::pair{"spells", space->spells},
                                   std::pair{"weenies", space->weenies},
                                   std::pair{"landblocks", space->landblocks}}) {
      w.key(key);
      w.boolean(has);
    }
    w.end_object();
  }
  w.end_array();
  // Each archive's meta document goes in as `meta --json` prints it.
  std::string body = "{\"archives\":[";
  for (std::size_t i = 0; i < site.archives.size(); ++i) {
    common::JsonWriter name = dat::compact_json_writer();
    name.string(site.archives[i].name);
    // The name goes through a JSON writer so that it is quoted and escaped; if the writer fails,
    // an empty string stands in.
    body += fmt::format("{}{{\"name\":{},\"meta\":{}}}", i ? "," : "",
                        std::move(name).finish().value_or("\"\""), site.metas[i]);
  }
  body += "],\"namespaces\":" + std::move(w).finish().value_or("[]") + "}";
  return json_reply(std::move(body));
}

Reply entries_reply(const Site& site, const Space& space, const Query& query) {
  // The prefix picks the id range [low, high), and high is 64-bit so that a full eight-digit
  // prefix can end at 2^32. For example, "1A" gives shift 24, low 0x1A000000 and high 0x1B000000.
  // Without a prefix, every id is in range.
  std::uint32_t low = 0;
  std::uint64_t high = 0x100000000ull;
  if (const auto prefix = query("prefix"); prefix && !prefix->empty()) {
    const auto value = parse_hex_id(*prefix);
    // A prefix starting with lowercase 0x is refused, even though parse_hex_id would accept it.
    if (!value || prefix->starts_with("0x")) return error_reply(400, "prefix: up to eight hexadecimal digits");
    const int shift = 4 * (8 - static_cast<int>(prefix->size()));
    low = static_cast<std::uint32_t>(std::uint64_t{*value} << shift);
    high = (std::uint64_t{*value} + 1) << shift;
  }
  std::optional<std::uint32_t> type;
  if (const auto text = query("type"); text && !text->empty()) {
    // A type is decimal, or hexadecimal when written with 0x. Anything unparsable, or any value
    // above 32 bits, answers 400.
    std::optional<std::uint64_t> value = parse_count(*text);
    if (text->starts_with("0x")) value = parse_hex_id(*text);
    if (!value || *value > 0xFFFFFFFFu) return error_reply(400, "type: a type code");
    type = static_cast<std::uint32_t>(*value);
  }
  // An offset or limit that is missing or unparsable falls back to 0 or 100, and a limit above
  // 1000 is lowered to 1000.
  const std::uint64_t offset = parse_count(query("offset").value_or("0")).value_or(0);
  const std::uint64_t limit = std::min<std::uint64_t>(
      1000, parse_count(query("limit").value_or("100")).value_or(100));
  common::JsonWriter w = dat::compact_json_writer();
  dat::JsonRecordSink sink(w);
  w.begin_object();
  w.key("entries");
  w.begin_array();
  std::uint64_t total = 0;
  // Scanning starts at the first id not below low and stops at the first id at or past high. total
  // counts every match, but only those between offset and offset + limit are written: with offset
  // 100 and limit 100, these are matches 100 to 199.
  for (std::size_t k = space.lower_bound(low); k < space.size(); ++k) {
    const dat::ArchiveEntry entry = space.entry(k);
    if (entry.id >= high) break;
    if (type && entry.type_code != *type) continue;
    if (total >= offset && total - offset < limit) {
      dat::describe_entry(sink, site.archive_of(space), space.label, entry);
    }
    ++total;
  }
  w.end_array();
  w.key("total");
  w.unsigned_integer(total);
  w.key("offset");
  w.unsigned_integer(offset);
  w.end_object();
  return json_reply(std::move(w).finish().value_or("{}"));
}

// A binary search for the first index whose id is not below id, or size() when there is none. It
// assumes ids are in ascending order, reading them from the DAT file list when there is one and
// otherwise from listed.
std::size_t Space::lower_bound(std::uint32_t id) const {
  std::size_t low = 0, high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint32_t at = dat_files ? dat_files->begin()[mid].id : listed[mid].id;
    if (at < id) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// The lower bound is the entry only when its id matches exactly; otherwise, and past the end,
// there is no entry.
std::optional<dat::ArchiveEntry> find_entry(const Space& space, std::uint32_t id) {
  const std::size_t k = space.lower_bound(id);
  if (k == space.size() || space.entry(k).id != id) return std::nullopt;
  return space.entry(k);
}

// An id that does not parse answers the same 404 as one that is absent, naming the text as it was
// given.
Reply entry_reply(const Site& site, const Space& space, std::string_view id_text) {
  const auto id = parse_hex_id(id_text);
  const auto entry = id ? find_entry(space, *id) : std::nullopt;
  if (!entry) return error_reply(404, fmt::format("No entry {} in {}", id_text, space.path));
  std::string line = dat::json_line([&](dat::RecordSink& s) {
    dat::describe_entry_info(s, site.archive_of(space), space.label, *entry);
  });
  return json_reply(std::move(line));
}

}  // namespace vandrel::serve
