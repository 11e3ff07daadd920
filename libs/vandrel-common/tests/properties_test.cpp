/*
 * Tests the property key types and WorldObjectProperties. Each key type's from_repr accepts only
 * its own numbers, found here by scanning 0..19999 and checked by count, first and last, and
 * sampled members and gaps. The apply_raw_* calls and apply() drop unrecognised keys and let a
 * later value replace an earlier one under the same key. An empty string or a zero data or
 * instance id removes the entry, while a zero int is kept.
 */
#include "vandrel/common/properties.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace vandrel::common {
namespace {

// Scans in increasing order, so the result is sorted and the binary_search calls below are valid.
template <class Key>
std::vector<std::uint32_t> recognised_numbers() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t n = 0; n < 20000; ++n)
    if (Key::from_repr(n)) out.push_back(n);
  return out;
}

TEST(PropertyKeys, RecogniseExactlyTheirNumbers) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> numbers;
    std::size_t count;
    std::uint32_t first, last;
    std::vector<std::uint32_t> some;
    std::vector<std::uint32_t> not_recognised;
  } cases[] = {
      {"Int", recognised_numbers<PropertyInt>(), 403, 1, 9015, {390, 8007, 8030, 8041, 8043, 9008},
       {0, 391, 8006, 8008, 8029, 8031, 8040, 8044, 9007, 9016}},
      {"Int64", recognised_numbers<PropertyInt64>(), 8, 1, 8, {1, 8}, {0, 9}},
      {"Bool", recognised_numbers<PropertyBool>(), 141, 0, 9010, {0, 130, 9001}, {131, 9000, 9011}},
      {"Float", recognised_numbers<PropertyFloat>(), 182, 0, 8018, {0, 171, 8004, 8010},
       {172, 8003, 8005, 8009, 8019}},
      {"String", recognised_numbers<PropertyString>(), 62, 1, 9007, {52, 8006, 8031, 8032, 9001},
       {0, 53, 8005, 8007, 8030, 8033, 9000, 9008}},
      {"DataId", recognised_numbers<PropertyDataId>(), 79, 1, 8044,
       {61, 8001, 8003, 8005, 8009, 8019, 8030},
       {0, 62, 8000, 8004, 8006, 8008, 8010, 8018, 8031, 8043, 8045}},
      {"InstanceId", recognised_numbers<PropertyInstanceId>(), 47, 1, 8008, {45, 8000},
       {0, 46, 7999, 8001, 8007, 8009}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT stops this case on a wrong count, so front() and back() are never read from an empty
    // vector.
    ASSERT_EQ(c.numbers.size(), c.count);
    EXPECT_EQ(c.numbers.front(), c.first);
    EXPECT_EQ(c.numbers.back(), c.last);
    for (auto n : c.some) EXPECT_TRUE(std::binary_search(c.numbers.begin(), c.numbers.end(), n)) << n;
    for (auto n : c.not_recognised)
      EXPECT_FALSE(std::binary_search(c.numbers.begin(), c.numbers.end(), n)) << n;
  }
  // Far beyond the scanned range, so the top of the number space is checked separately.
  EXPECT_FALSE(PropertyInt::from_repr(0xFFFFFFFF));
  // Float key 0 exists and is told apart from an unrecognised number.
  ASSERT_TRUE(PropertyFloat::from_repr(0));
  EXPECT_EQ(PropertyFloat::from_repr(0)->repr(), 0u);
  // 172 lies just past 171, a recognised Float key, and is refused.
  EXPECT_FALSE(PropertyFloat::from_repr(172).has_value());
}

TEST(WorldObjectProperties, ApplyRawKeepsOnlyRecognisedKeys) {
  using Apply = std::function<void(WorldObjectProperties&)>;
  using Size = std::function<std::size_t(const WorldObjectProperties&)>;
  // Each Size reads one map's entry count, so a case names the map it expects to change.
  const Size ints = [](auto& p) { return p.ints.size(); };
  const Size int64s = [](auto& p) { return p.int64s.size(); };
  const Size bools = [](auto& p) { return p.bools.size(); };
  const Size floats = [](auto& p) { return p.floats.size(); };
  const Size strings = [](auto& p) { return p.strings.size(); };
  const Size dids = [](auto& p) { return p.data_ids.size(); };
  const Size iids = [](auto& p) { return p.instance_ids.size(); };
  const struct {
    const char* name;
    Apply apply;
    Size size;
    std::size_t expected;
  } cases[] = {
      {"int 0", [](auto& p) { p.apply_raw_int(0, 5); }, ints, 0},
      {"int 391", [](auto& p) { p.apply_raw_int(391, 5); }, ints, 0},
      {"int 8030", [](auto& p) { p.apply_raw_int(8030, 5); }, ints, 1},
      {"int 8030 zero", [](auto& p) { p.apply_raw_int(8030, 0); }, ints, 1},
      {"int64 8", [](auto& p) { p.apply_raw_int64(8, -1); }, int64s, 1},
      {"int64 9", [](auto& p) { p.apply_raw_int64(9, -1); }, int64s, 0},
      {"bool 0", [](auto& p) { p.apply_raw_bool(0, false); }, bools, 1},
      {"float 0", [](auto& p) { p.apply_raw_float(0, 1.5); }, floats, 1},
      {"float 8005", [](auto& p) { p.apply_raw_float(8005, 1.5); }, floats, 0},
      {"string 0", [](auto& p) { p.apply_raw_string(0, "A"); }, strings, 0},
      {"string 1", [](auto& p) { p.apply_raw_string(1, "A"); }, strings, 1},
      {"string 1 empty", [](auto& p) { p.apply_raw_string(1, ""); }, strings, 0},
      {"did 8", [](auto& p) { p.apply_raw_did(8, 0x06001234); }, dids, 1},
      {"did 8 zero", [](auto& p) { p.apply_raw_did(8, 0); }, dids, 0},
      {"iid 8008", [](auto& p) { p.apply_raw_iid(8008, 7); }, iids, 1},
      {"iid 46", [](auto& p) { p.apply_raw_iid(46, 7); }, iids, 0},
  };
  // Each case starts from an empty object, so the named map's size is 0 or 1. A recognised key
  // with a kept value adds one entry. An unknown key, an empty string or a zero data id adds none,
  // while a zero int is still kept.
  for (const auto& c : cases) {
    WorldObjectProperties properties;
    c.apply(properties);
    EXPECT_EQ(c.size(properties), c.expected) << c.name;
    // Nothing else changed.
    std::size_t total = properties.ints.size() + properties.int64s.size() +
                        properties.bools.size() + properties.floats.size() +
                        properties.strings.size() + properties.data_ids.size() +
                        properties.instance_ids.size();
    EXPECT_EQ(total, c.expected) << c.name;
  }
}

TEST(WorldObjectProperties, LaterValuesReplaceOrRemoveEarlierOnes) {
  WorldObjectProperties p;
  p.apply_raw_int(30, 1);
  p.apply_raw_int(2, 2);
  p.apply_raw_int(30, 3);
  p.apply_raw_int(8030, 4);
  std::vector<std::pair<std::uint32_t, std::int32_t>> ints;
  // The structured binding gives the key object, turned back into its number by repr().
  for (auto [key, value] : p.ints) ints.emplace_back(key.repr(), value);
  // Key 30, set twice, keeps one entry holding the later value 3, and the test expects iteration
  // in key order: 2, 30, 8030.
  EXPECT_EQ(ints, (decltype(ints){{2, 2}, {30, 3}, {8030, 4}}));

  p.apply_raw_string(1, "A");
  p.apply_raw_string(1, "B");
  // Raw string key 1 lands under kNameString.
  EXPECT_EQ(p.strings.at(kNameString), "B");
  // An empty string removes the name rather than storing it.
  p.apply_raw_string(1, "");
  EXPECT_FALSE(p.strings.contains(kNameString));

  // A zero data id or instance id removes an earlier entry in the same way.
  p.apply_raw_did(8, 0x06000001);
  p.apply_raw_did(8, 0);
  EXPECT_FALSE(p.data_ids.contains(kIconDataId));
  p.apply_raw_iid(1, 9);
  p.apply_raw_iid(1, 0);
  EXPECT_TRUE(p.instance_ids.empty());
}

TEST(WorldObjectProperties, ApplyChecksRawVariantsAgain) {
  WorldObjectProperties p;
  p.apply(RawProperty<StringKind>{1, "Sword"});
  // A raw variant goes through the same check as apply_raw_*, so unknown int 391 is dropped.
  p.apply(RawProperty<IntKind>{391, 5});
  p.apply(RawProperty<DataIdKind>{8, 0x06000002});
  // A known variant already holds a checked key, taken here from from_repr(0).
  p.apply(KnownProperty<BoolKind>{*PropertyBool::from_repr(0), true});
  EXPECT_EQ(p.strings.at(kNameString), "Sword");
  EXPECT_TRUE(p.ints.empty());
  EXPECT_EQ(p.data_ids.at(kIconDataId), 0x06000002u);
  EXPECT_TRUE(p.bools.at(*PropertyBool::from_repr(0)));
  // A known variant follows the removal rules too.
  p.apply(KnownProperty<StringKind>{kNameString, ""});
  EXPECT_TRUE(p.strings.empty());
}

}  // namespace
}  // namespace vandrel::common
