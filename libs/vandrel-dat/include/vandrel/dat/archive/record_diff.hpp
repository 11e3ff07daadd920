#pragma once
// Two archives (DAT or VRA, in any mix) compared record by record: the
// decoded records of the one record model (record_documents.hpp), value by
// value, and every other entry as diff compares it.
//
//   - weenies, matched by class id across every weenie table: a weenie that
//     moved to another table unchanged is no change; a changed one lists its
//     weenie type and each property that changed, came or went
//     ("int[19]", "string[1]", "data_id[8]", ...);
//   - spells, matched by spell id, their fields named as spell-export names
//     them ("power", "base_mana", "raw_components[2]", ...); spell sets,
//     matched by set id, their tiers ("tier[3]");
//   - landblocks, matched by number: how many heights and terrain words
//     changed, "has_objects", and the static objects matched by their
//     position in the record ("object 3" and its "id", "x", ... "qz");
//   - every other entry (a texture, a sound, a table of another kind): as
//     diff reports it.
//
// Values are equal when they are the same bits: a float by its stored bits
// (a NaN equal to itself), a text by its bytes. Changes come in the order of
// their kinds (Kind's order), then by key, one call each. A record that
// cannot be read on either side is handed to skip and counted, and is
// neither changed nor unchanged.
//
//   auto counts = vandrel::dat::diff_records(a, b, {}, {.change = [](const RecordChange& c) {}});

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrel/common/geometry.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/diff.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/records/record_sink.hpp"

namespace vandrel::dat {

// One value of a record as its describe function gives it.
struct RecordId {
  std::uint32_t value = 0;
};
struct RecordLandblock {
  std::uint16_t value = 0;
};
struct RecordFloat {  // a 32-bit float
  float value = 0;
};
struct RecordObject {  // a whole static object, added or removed
  std::uint32_t id = 0;
  common::Frame frame;
};
using RecordValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 RecordFloat, std::string, RecordId, RecordLandblock,
                                 RecordObject, std::vector<std::uint32_t>>;

// Same kind and same bits.
bool same_value(const RecordValue& a, const RecordValue& b);
// The value as a change line shows it: numbers in their shortest form
// ("12.5", "13", "nan"), ids as "0x" and eight upper-case hexadecimal
// digits, a text quoted with '"', '\\' and control bytes escaped and bytes
// that are not UTF-8 as "\xFF", a spell list as "[1, 2]".
std::string value_text(const RecordValue& value);
// The value into a record sink (the JSON lines): an object as
// describe_static_object gives it.
void describe_value(RecordSink& out, const RecordValue& value);

struct FieldChange {
  std::string field;                     // "int[19]", "power", "object 3: x"
  std::optional<RecordValue> old_value;  // none: the field came
  std::optional<RecordValue> new_value;  // none: the field went
};

struct RecordChange {
  // In the order changes are handed out.
  enum class Kind : std::uint8_t { Weenie, Spell, SpellSet, Landblock, Entry };
  enum class Change : char { Added = '+', Removed = '-', Changed = '~' };
  Kind kind = Kind::Entry;
  Change change = Change::Changed;
  std::uint32_t key = 0;             // wcid, spell id, set id or landblock; not for an entry
  std::optional<std::string> name;   // a weenie's or spell's name (the newer side's)
  // Landblocks: the heights and terrain words that differ.
  std::uint32_t heights = 0, terrain_words = 0;
  std::vector<FieldChange> fields;   // Changed only, in the record's order
  std::optional<Difference> entry;   // Kind::Entry: what diff reports
};

// "weenie", "spell", "spell-set", "landblock", "entry".
std::string_view record_kind_name(RecordChange::Kind kind);

// One change as a document (diff --records --jsonl, vandrel.diff_records):
// {"kind", "key" (the number; a landblock as a landblock), "change" ("+",
// "-", "~"), ["name",] for a changed landblock "heights" and
// "terrain_words", "fields": [{"field", ["old",] ["new"]}]}, the values as
// describe_value gives them. An entry: {"kind": "entry", "key" (its text),
// "change", and what changed as [old, new] pairs: ["size",] ["type",]
// ["pruned"]}.
void describe_change(RecordSink& out, const RecordChange& change);

struct RecordDiffOptions {
  // A VRA is compared in this namespace alone; none: every namespace. A DAT
  // ignores it (as every lookup does).
  std::optional<std::string> namespace_label;
  unsigned threads = 0;  // 0: one per processor (the entry comparison)
};

struct RecordDiffCallbacks {
  // A record that could not be read: the text names it ("0x0E000100
  // WeenieTable fetch failed: ...", "0xA9B4 CellLandblock unpack failed:
  // ...", an entry's key and the error).
  std::function<void(std::string_view text)> skip;
  std::function<void(const RecordChange&)> change;
};

struct RecordDiffCounts {
  struct PerKind {
    std::uint64_t added = 0, removed = 0, changed = 0;
  };
  std::array<PerKind, 5> kinds{};  // by RecordChange::Kind
  std::uint64_t skipped = 0;

  bool differ() const {
    for (const auto& k : kinds) {
      if (k.added + k.removed + k.changed != 0) return true;
    }
    return false;
  }
};

// Fails only when an archive's entries cannot be listed or a namespace
// cannot be chosen (A's error first).
[[nodiscard]] DatResult<RecordDiffCounts> diff_records(const Archive& a, const Archive& b,
                                                       const RecordDiffOptions& options = {},
                                                       const RecordDiffCallbacks& callbacks = {});

}  // namespace vandrel::dat
