// Search: weenies by class id or a word of their name, spells by id or
// name, over an index of names made the first time a namespace is searched.

#include <algorithm>
#include <cctype>
#include <charconv>

#include "site.hpp"
#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/records/record_json.hpp"
#include "vandrel/dat/records/spell_table.hpp"

namespace vandrel::serve {
namespace {

// This cap holds for each kind across all spaces together, since each count is carried from one
// space to the next.
constexpr std::size_t kMaxResults = 100;

// The names of the namespace's weenies (a class in several tables named by
// the last) and spells; records that cannot be read are left out.
void build_index(const Site& site, Space& space) {
  const dat::Archive& archive = site.archive_of(space);
  // The map is keyed by wcid, so a later table overwrites an earlier name and the vector filled
  // from it comes out in wcid order.
  std::map<std::uint32_t, std::string> weenies;
  for (std::size_t k = 0; k < space.size(); ++k) {
    const dat::ArchiveEntry entry = space.entry(k);
    if (space.weenies && dat::is_weenie_table(entry)) {
      auto table = dat::read_weenie_table_entry(archive, entry);
      // Skips both a failed read and an empty result.
      if (!table || !*table) continue;
      for (const auto& [wcid, weenie] : (*table)->weenies) {
        weenies[wcid] = std::string(weenie.name().value_or(""));
      }
    } else if (space.spells && entry.id == dat::kSpellTableId) {
      auto content = dat::read_entry_content(archive, entry);
      if (!content) continue;
      auto table = dat::SpellTable::unpack(*content);
      if (!table) continue;
      for (const auto& [id, spell] : table->spells) space.search.spells.emplace_back(id, spell.name);
      // The pairs sort by id, then by name.
      std::sort(space.search.spells.begin(), space.search.spells.end());
    }
  }
  space.search.weenies.assign(weenies.begin(), weenies.end());
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Each char is cast to unsigned char first, because passing a negative char to tolower is
  // undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads decimal, or hexadecimal after "0x"/"0X", and the whole text must be digits: "0x10" gives
// 16, while "7a", "0x" or an overflowing number give nothing.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The names matching: the number itself, or the text within the name (any case).
void write_matches(common::JsonWriter& w, const std::string& path,
                   const std::vector<std::pair<std::uint32_t, std::string>>& names,
                   std::string_view query, std::size_t& count) {
  const auto number = parse_number(query);
  const std::string word = lower(query);
  for (const auto& [id, name] : names) {
    if (count >= kMaxResults) return;
    // A numeric query matches ids only and never searches names, so "7" finds spell 7 but not a
    // name containing "7". A word query lowercases both sides, so "CHEST" finds "Chest".
    if (number ? id != *number : lower(name).find(word) == std::string::npos) continue;
    ++count;
    w.begin_object();
    w.key("ns");
    w.string(path);
    w.key("id");
    w.unsigned_integer(id);
    w.key("name");
    w.string(name);
    w.end_object();
  }
}

}  // namespace

Reply search_reply(Site& site, std::string_view query) {
  while (!query.empty() && std::isspace(static_cast<unsigned char>(query.front()))) query.remove_prefix(1);
  while (!query.empty() && std::isspace(static_cast<unsigned char>(query.back()))) query.remove_suffix(1);
  if (query.empty() || query.size() > 200) return error_reply(400, "q: a class id, a spell id or a word");
  common::JsonWriter w = dat::compact_json_writer();
  w.begin_object();
  std::size_t weenies = 0, spells = 0;
  // The loop makes two passes over the spaces, one per kind, giving the JSON
  // {"weenies":[...],"spells":[...]}.
  for (const char* kind : {"weenies", "spells"}) {
    w.key(kind);
    w.begin_array();
    for (auto& space : site.spaces) {
      // Spaces with neither weenies nor spells are skipped, so no index is ever built for them.
      if (!space->weenies && !space->spells) continue;
      // The index is built on the first search that needs it; concurrent first searches wait for
      // that one build.
      std::call_once(space->search_once, [&] { build_index(site, *space); });
      // The two literals differ in their first letter, which chooses the list and its counter.
      const bool weenie = kind[0] == 'w';
      write_matches(w, space->path, weenie ? space->search.weenies : space->search.spells, query,
                    weenie ? weenies : spells);
    }
    w.end_array();
  }
  w.end_object();
  // If the writer cannot finish, the reply is an empty object.
  return json_reply(std::move(w).finish().value_or("{}"));
}

}  // namespace vandrel::serve
