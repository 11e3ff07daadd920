/*
 * Builds a filtered export of a spell table with chosen columns, then serialises it as JSON.
 * resolved_fields turns a request's explicit field list or preset into a list without duplicates.
 * export_spell_table keeps the spells that pass the school and category filters and pairs each
 * with its values in key order. to_json writes fileId, the fields in request order, and a spells
 * object keyed by decimal id. The keys come from kSpellFieldNames at compile time.
 */
#include "vandrel/dat/records/spell_export.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "vandrel/common/json_writer.hpp"
#include "vandrel/dat/records/record_documents.hpp"

namespace vandrel::dat {
namespace {

// The JSON keys: the command-line names with "_" for "-".
constexpr std::size_t kLongestKey = 24;
// Key texts sit beside their lengths because a key of exactly kLongestKey characters fills its
// array and has no terminator.
struct FieldKeys {
  std::array<std::array<char, kLongestKey>, kSpellFieldNames.size()> text{};
  std::array<std::size_t, kSpellFieldNames.size()> size{};
};
// Evaluated at compile time, so a name longer than kLongestKey turns the throw into a build error
// instead of truncating it; a name such as "a-b" becomes the key "a_b".
constexpr FieldKeys kFieldKeys = [] {
  FieldKeys keys;
  for (std::size_t i = 0; i < kSpellFieldNames.size(); ++i) {
    const std::string_view name = kSpellFieldNames[i];
    if (name.size() > kLongestKey) throw "field name longer than kLongestKey";
    for (std::size_t k = 0; k < name.size(); ++k) keys.text[i][k] = name[k] == '-' ? '_' : name[k];
    keys.size[i] = name.size();
  }
  return keys;
}();

// The Minimal preset's eight fields, used only when the request names no fields itself.
constexpr std::array<SpellExportField, 8> kMinimalFields = {
    SpellExportField::Name,     SpellExportField::Description,       SpellExportField::School,
    SpellExportField::Category, SpellExportField::Bitfield,          SpellExportField::BaseRangeConstant,
    SpellExportField::BaseRangeMod, SpellExportField::Power};

// Wider float, or null when it is not finite.
std::optional<double> finite_or_null(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return static_cast<double>(value);
}

// Each field maps to its SpellBase member; the two range floats pass through finite_or_null, so
// NaN or infinity become null. The return after the switch is reached only for a value outside the
// listed enumerators, and gives the name.
SpellExportValue value_of(const dat::SpellBase& spell, SpellExportField field) {
  switch (field) {
    case SpellExportField::Name: return spell.name;
    case SpellExportField::Description: return spell.description;
    case SpellExportField::School: return spell.school;
    case SpellExportField::Category: return spell.category;
    case SpellExportField::Bitfield: return spell.bitfield;
    case SpellExportField::BaseMana: return spell.base_mana;
    case SpellExportField::BaseRangeConstant: return finite_or_null(spell.base_range_constant);
    case SpellExportField::BaseRangeMod: return finite_or_null(spell.base_range_mod);
    case SpellExportField::Power: return spell.power;
    case SpellExportField::RawComponents: return spell.raw_components;
    case SpellExportField::ManaMod: return spell.mana_mod;
    case SpellExportField::FormulaVersion: return spell.formula_version;
  }
  return spell.name;
}

// A school filter matches by position in the list of schools: war is 1.
bool school_matches(const std::vector<SpellExportSchool>& schools, std::uint32_t school) {
  // An empty filter admits every school.
  if (schools.empty()) return true;
  return std::ranges::any_of(
      schools, [&](SpellExportSchool s) { return spell_school_number(s) == school; });
}

// An empty list admits every category; otherwise the spell's category must appear in it.
bool category_matches(const std::vector<std::uint32_t>& categories, std::uint32_t category) {
  return categories.empty() || std::ranges::find(categories, category) != categories.end();
}

}  // namespace

std::string_view spell_field_key(SpellExportField field) {
  // The enumerator value indexes the key table directly, so enumerator i must correspond to
  // kSpellFieldNames[i], as resolved_fields also assumes.
  const auto i = static_cast<std::size_t>(field);
  return {kFieldKeys.text[i].data(), kFieldKeys.size[i]};
}

std::vector<SpellExportField> SpellExportRequest::resolved_fields() const {
  // Explicit fields take precedence; the preset only supplies the default when the list is empty:
  // Minimal gives kMinimalFields, and any other preset gives every field in enumerator order.
  std::vector<SpellExportField> source = fields;
  if (source.empty()) {
    if (preset == SpellExportPreset::Minimal) {
      source.assign(kMinimalFields.begin(), kMinimalFields.end());
    } else {
      for (std::size_t i = 0; i < kSpellFieldNames.size(); ++i) {
        source.push_back(static_cast<SpellExportField>(i));
      }
    }
  }
  std::vector<SpellExportField> out;
  // Keeps the first occurrence of each field, so [Power, Name, Power] resolves to [Power, Name].
  for (SpellExportField field : source) {
    if (std::ranges::find(out, field) == out.end()) out.push_back(field);
  }
  return out;
}

SpellExportFile export_spell_table(const dat::SpellTable& table,
                                   const SpellExportRequest& request) {
  SpellExportFile file;
  file.file_id = table.id;
  file.fields = request.resolved_fields();
  // Every spell object lists its members in the byte order of their keys.
  std::vector<SpellExportField> member_order = file.fields;
  // Projecting through spell_field_key compares the key texts bytewise, e.g. "a_b" sorts before
  // "ab" since '_' is 0x5F and 'b' is 0x62.
  std::ranges::sort(member_order, {}, spell_field_key);
  // A spell that fails either filter is dropped; every kept spell gets one member per resolved
  // field.
  for (const auto& [id, spell] : table.spells) {
    if (!school_matches(request.schools, spell.school)) continue;
    if (!category_matches(request.categories, spell.category)) continue;
    std::vector<SpellExportMember> members;
    members.reserve(member_order.size());
    for (SpellExportField field : member_order) members.push_back({field, value_of(spell, field)});
    file.spells.emplace(id, std::move(members));
  }
  return file;
}

std::expected<std::string, std::string> SpellExportFile::to_json() const {
  // The sink shares this writer, so describe_spell_fields writes straight into the spell object
  // opened around it.
  common::JsonWriter w;
  JsonRecordSink sink(w);
  w.begin_object();
  w.key("fileId");
  w.unsigned_integer(file_id);
  w.key("fields");
  w.begin_array();
  for (SpellExportField field : fields) w.string(spell_field_key(field));
  w.end_array();
  w.key("spells");
  w.begin_object();
  for (const auto& [id, members] : spells) {
    // Ids become decimal string keys, e.g. 42 becomes "42".
    w.key(std::to_string(id));
    w.begin_object();
    describe_spell_fields(sink, members);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return std::move(w).finish();
}

}  // namespace vandrel::dat
