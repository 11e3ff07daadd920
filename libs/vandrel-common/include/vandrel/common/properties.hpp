#pragma once
// The typed property bag of a world object. Properties come in seven kinds,
// each with its own set of recognised key numbers; raw (number, value) pairs
// read from game files are applied one at a time, unrecognised numbers are
// dropped, and for strings an empty text and for data and instance ids a zero
// value remove the key instead of storing it.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace vandrel::common {

struct KeyRange {
  std::uint32_t first;
  std::uint32_t last;  // inclusive
};

// The seven property kinds: the value type and the recognised key numbers.
struct IntKind {
  using Value = std::int32_t;
  static constexpr KeyRange kKeys[] = {{1, 390}, {8007, 8007}, {8030, 8030}, {8041, 8043},
                                       {9008, 9015}};
};
struct Int64Kind {
  using Value = std::int64_t;
  static constexpr KeyRange kKeys[] = {{1, 8}};
};
struct BoolKind {
  using Value = bool;
  static constexpr KeyRange kKeys[] = {{0, 130}, {9001, 9010}};
};
struct FloatKind {
  using Value = double;
  static constexpr KeyRange kKeys[] = {{0, 171}, {8004, 8004}, {8010, 8018}};
};
struct StringKind {
  using Value = std::string;
  static constexpr KeyRange kKeys[] = {{1, 52}, {8006, 8006}, {8031, 8032}, {9001, 9007}};
};
struct DataIdKind {
  using Value = std::uint32_t;
  static constexpr KeyRange kKeys[] = {{1, 61},       {8001, 8003}, {8005, 8005},
                                       {8009, 8009}, {8019, 8030}, {8044, 8044}};
};
struct InstanceIdKind {
  using Value = std::uint32_t;
  static constexpr KeyRange kKeys[] = {{1, 45}, {8000, 8000}, {8008, 8008}};
};

// A recognised key of one kind; only from_repr makes one, so every key held
// is recognised. Keys order by their numbers.
template <class Kind>
class PropertyKey {
 public:
  static constexpr bool recognises(std::uint32_t number) {
    for (const KeyRange& range : Kind::kKeys)
      if (number >= range.first && number <= range.last) return true;
    return false;
  }
  static constexpr std::optional<PropertyKey> from_repr(std::uint32_t number) {
    if (!recognises(number)) return std::nullopt;
    return PropertyKey(number);
  }
  constexpr std::uint32_t repr() const { return number_; }
  friend constexpr auto operator<=>(PropertyKey, PropertyKey) = default;

 private:
  constexpr explicit PropertyKey(std::uint32_t number) : number_(number) {}
  std::uint32_t number_;
};

using PropertyInt = PropertyKey<IntKind>;
using PropertyInt64 = PropertyKey<Int64Kind>;
using PropertyBool = PropertyKey<BoolKind>;
using PropertyFloat = PropertyKey<FloatKind>;
using PropertyString = PropertyKey<StringKind>;
using PropertyDataId = PropertyKey<DataIdKind>;
using PropertyInstanceId = PropertyKey<InstanceIdKind>;

// The keys other code reads by name.
inline constexpr PropertyString kNameString = *PropertyString::from_repr(1);
inline constexpr PropertyDataId kIconDataId = *PropertyDataId::from_repr(8);

// A value under a recognised key, and one under a number that was not
// recognised when the value was made.
template <class Kind>
struct KnownProperty {
  PropertyKey<Kind> key;
  typename Kind::Value value;
};
template <class Kind>
struct RawProperty {
  std::uint32_t key;
  typename Kind::Value value;
};

using PropertyValue =
    std::variant<KnownProperty<IntKind>, RawProperty<IntKind>, KnownProperty<Int64Kind>,
                 RawProperty<Int64Kind>, KnownProperty<BoolKind>, RawProperty<BoolKind>,
                 KnownProperty<FloatKind>, RawProperty<FloatKind>, KnownProperty<StringKind>,
                 RawProperty<StringKind>, KnownProperty<DataIdKind>, RawProperty<DataIdKind>,
                 KnownProperty<InstanceIdKind>, RawProperty<InstanceIdKind>>;

struct WorldObjectProperties {
  std::map<PropertyInt, std::int32_t> ints;
  std::map<PropertyInt64, std::int64_t> int64s;
  std::map<PropertyBool, bool> bools;
  std::map<PropertyFloat, double> floats;
  std::map<PropertyString, std::string> strings;
  std::map<PropertyDataId, std::uint32_t> data_ids;
  std::map<PropertyInstanceId, std::uint32_t> instance_ids;

  // Stores, replaces or removes one value; a raw value whose number is still
  // not recognised is dropped. Never fails.
  void apply(PropertyValue value);

  // Classify the key number and apply the value.
  void apply_raw_int(std::uint32_t key, std::int32_t value);
  void apply_raw_int64(std::uint32_t key, std::int64_t value);
  void apply_raw_bool(std::uint32_t key, bool value);
  void apply_raw_float(std::uint32_t key, double value);
  void apply_raw_string(std::uint32_t key, std::string value);
  void apply_raw_did(std::uint32_t key, std::uint32_t value);
  void apply_raw_iid(std::uint32_t key, std::uint32_t value);

  friend bool operator==(const WorldObjectProperties&, const WorldObjectProperties&) = default;
};

}  // namespace vandrel::common
