/*
 * Applies property values to a WorldObjectProperties, which holds one map per value kind. apply
 * visits the PropertyValue variant and sends each alternative to apply_one, which finds the kind's
 * map through map_of and stores or erases the entry there; a raw property, keyed by a plain
 * number, is stored only when PropertyKey::from_repr accepts that number. The apply_raw_* methods
 * take a number and a value, wrap them as a known property when the number is recognised and as a
 * raw one otherwise, and pass them back through apply.
 */
#include "vandrel/common/properties.hpp"

#include <type_traits>
#include <utility>

namespace vandrel::common {
namespace {

template <class Kind>
auto& map_of(WorldObjectProperties& properties) {
  // Any kind not named above falls through to instance_ids.
  if constexpr (std::is_same_v<Kind, IntKind>) return properties.ints;
  else if constexpr (std::is_same_v<Kind, Int64Kind>) return properties.int64s;
  else if constexpr (std::is_same_v<Kind, BoolKind>) return properties.bools;
  else if constexpr (std::is_same_v<Kind, FloatKind>) return properties.floats;
  else if constexpr (std::is_same_v<Kind, StringKind>) return properties.strings;
  else if constexpr (std::is_same_v<Kind, DataIdKind>) return properties.data_ids;
  else return properties.instance_ids;
}

// An empty text or a zero id is how a file says the property is not set.
template <class Kind>
bool removes(const typename Kind::Value& value) {
  // Other kinds are never removed: a zero int or a false bool is stored like any other value.
  if constexpr (std::is_same_v<Kind, StringKind>) return value.empty();
  else if constexpr (std::is_same_v<Kind, DataIdKind> || std::is_same_v<Kind, InstanceIdKind>)
    return value == 0;
  else return false;
}

template <class Kind>
void store(WorldObjectProperties& properties, PropertyKey<Kind> key,
           typename Kind::Value&& value) {
  auto& map = map_of<Kind>(properties);
  if (removes<Kind>(value)) {
    map.erase(key);
  } else {
    // insert_or_assign replaces a value already held for the key, so the last one applied wins.
    map.insert_or_assign(key, std::move(value));
  }
}

template <class Kind>
void apply_one(WorldObjectProperties& properties, KnownProperty<Kind>&& property) {
  store<Kind>(properties, property.key, std::move(property.value));
}

template <class Kind>
void apply_one(WorldObjectProperties& properties, RawProperty<Kind>&& property) {
  // A raw property whose number from_repr does not accept is dropped without error.
  if (auto key = PropertyKey<Kind>::from_repr(property.key))
    store<Kind>(properties, *key, std::move(property.value));
}

template <class Kind>
void apply_raw(WorldObjectProperties& properties, std::uint32_t number,
               typename Kind::Value&& value) {
  if (auto key = PropertyKey<Kind>::from_repr(number)) {
    // An unrecognised number is passed on as a RawProperty; apply_one for raw properties stores it
    // only if from_repr accepts the number.
    properties.apply(KnownProperty<Kind>{*key, std::move(value)});
  } else {
    properties.apply(RawProperty<Kind>{number, std::move(value)});
  }
}

}  // namespace

void WorldObjectProperties::apply(PropertyValue value) {
  // The variant is moved, and so is each alternative, so a string value moves into its map.
  std::visit([this](auto&& property) { apply_one(*this, std::move(property)); },
             std::move(value));
}

void WorldObjectProperties::apply_raw_int(std::uint32_t key, std::int32_t value) {
  apply_raw<IntKind>(*this, key, std::move(value));
}
void WorldObjectProperties::apply_raw_int64(std::uint32_t key, std::int64_t value) {
  apply_raw<Int64Kind>(*this, key, std::move(value));
}
void WorldObjectProperties::apply_raw_bool(std::uint32_t key, bool value) {
  apply_raw<BoolKind>(*this, key, std::move(value));
}
void WorldObjectProperties::apply_raw_float(std::uint32_t key, double value) {
  apply_raw<FloatKind>(*this, key, std::move(value));
}
void WorldObjectProperties::apply_raw_string(std::uint32_t key, std::string value) {
  apply_raw<StringKind>(*this, key, std::move(value));
}
void WorldObjectProperties::apply_raw_did(std::uint32_t key, std::uint32_t value) {
  apply_raw<DataIdKind>(*this, key, std::move(value));
}
void WorldObjectProperties::apply_raw_iid(std::uint32_t key, std::uint32_t value) {
  apply_raw<InstanceIdKind>(*this, key, std::move(value));
}

}  // namespace vandrel::common
