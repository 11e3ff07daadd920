/*
 * Tests JsonWriter, which builds a document from begin/end, key and value calls and hands back the
 * text through finish() or document(). The default layout puts each member and element on its own
 * indented line, and the compact layout writes no white space. Strings escape only quotes,
 * backslashes and control bytes. Non-finite numbers become null, and invalid UTF-8 is either
 * reported or replaced. Broken structure comes back as an error string when the text is taken.
 */
#include "vandrel/common/json_writer.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace vandrel::common {
namespace {

// Runs the calls on a fresh default writer and returns its text. On an error the test fails, and
// gtest streams the message only then, so error() is read only when there is one. value_or keeps
// the caller's comparison running.
std::string text_of(const std::function<void(JsonWriter&)>& write) {
  JsonWriter w;
  write(w);
  auto out = std::move(w).finish();
  EXPECT_TRUE(out.has_value()) << out.error();
  return out.value_or("");
}

TEST(JsonWriter, IndentsEveryMemberAndElementOnItsOwnLine) {
  const std::string text = text_of([](JsonWriter& w) {
    w.begin_object();
    w.key("id");
    w.unsigned_integer(100);
    w.key("list");
    w.begin_array();
    w.string("a");
    w.begin_object();
    w.key("deep");
    w.begin_array();
    w.end_array();
    w.end_object();
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.key("last");
    w.null();
    w.end_object();
  });
  // Empty containers stay on one line as [] and {}, and every line but the last in a container
  // ends with a comma.
  EXPECT_EQ(text,
            "{\n"
            "  \"id\": 100,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    {\n"
            "      \"deep\": []\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"last\": null\n"
            "}");
  // A lone scalar is a complete document and is written bare.
  EXPECT_EQ(text_of([](JsonWriter& w) { w.unsigned_integer(7); }), "7");
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControlCharactersOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\nnext\r\t", R"("line\nnext\r\t")"},
      {"\b\f", R"("\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      // DEL, C1 controls, non-ASCII letters, slashes: written as they are.
      {"\x7f/\u0081\u00e9\u20ac\U0001F600", "\"\x7f/\u0081\u00e9\u20ac\U0001F600\""},
  };
  // Each case is checked both as a value and as a member name, so keys get the same escaping as
  // values.
  for (const auto& c : cases) {
    EXPECT_EQ(text_of([&](JsonWriter& w) { w.string(c.in); }), c.out) << c.in;
    EXPECT_EQ(text_of([&](JsonWriter& w) {
                w.begin_object();
                w.key(c.in);
                w.unsigned_integer(1);
                w.end_object();
              }),
              "{\n  " + c.out + ": 1\n}");
  }
}

// Whole doubles keep a fraction digit (2.0), and 0.00001 stays positional while 1e16 and 1.5e-7
// take exponent form. The widened 0.1f shows its double's digits. NaN and infinity have no JSON
// form and are written as null.
TEST(JsonWriter, WritesNumbers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {-0.5, "-0.5"},
      {0.00001, "0.00001"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of([&](JsonWriter& w) { w.number(c.value); }), c.text);
  }
  // The largest uint64 value comes out exactly, all twenty digits.
  EXPECT_EQ(text_of([](JsonWriter& w) { w.unsigned_integer(18446744073709551615u); }),
            "18446744073709551615");
}

TEST(JsonWriter, CompactLayoutHasNoWhiteSpaceAndReusesTheWriter) {
  // One writer runs two passes, and the reset() at the top of each must clear it for the second
  // pass to give the same text.
  JsonWriter w(JsonLayout::Compact);
  for (int pass = 0; pass < 2; ++pass) {
    w.reset();
    w.begin_object();
    w.key("id");
    w.string("0x06000001");
    w.key("list");
    w.begin_array();
    w.integer(-2147483648);
    // Spells the smallest int64 this way because 9223372036854775808 fits no signed literal type,
    // so it could not simply be negated.
    w.integer(-9223372036854775807 - 1);
    w.boolean(true);
    w.boolean(false);
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("none");
    w.null();
    w.end_object();
    auto doc = w.document();
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(*doc,
              R"({"id":"0x06000001","list":[-2147483648,-9223372036854775808,true,false,{}],)"
              R"("none":null})");
  }
  // After a reset an unclosed array is incomplete, so reset also drops the finished document of
  // the last pass.
  w.reset();
  w.begin_array();
  EXPECT_EQ(w.document().error(), "incomplete document");
}

TEST(JsonWriter, ReplacesInvalidTextWhenAskedTo) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"ok \xff", "\"ok \uFFFD\""},
      // A truncated sequence is one replacement; an invalid lead byte is one each.
      {"\xe2\x82", "\"\uFFFD\""},
      {"a\xc0\x80" "b", "\"a\uFFFD\uFFFDb\""},
      {"\xe2\x82\nx", "\"\uFFFD\\nx\""},
      {"\u00e9\xed\xa0\x80", "\"\u00e9\uFFFD\uFFFD\uFFFD\""},
  };
  for (const auto& c : cases) {
    // Replace writes U+FFFD for bad bytes instead of failing. E2 82 is a cut-off three-byte
    // sequence and gives one, and the newline after it is still escaped. C0 can never lead a
    // sequence, so C0 80 gives two. ED A0 80, a surrogate in UTF-8 form, gives three.
    JsonWriter w(JsonLayout::Compact, InvalidText::Replace);
    w.string(c.in);
    auto doc = w.document();
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(*doc, c.out) << c.in;
  }
}

TEST(JsonWriter, ReportsInvalidTextAndBrokenStructure) {
  const struct {
    std::function<void(JsonWriter&)> write;
    const char* error;
  } cases[] = {
      {[](JsonWriter& w) { w.string("bad \xff"); }, "string is not valid UTF-8"},
      {[](JsonWriter& w) {
         w.begin_object();
         w.key("\xc3");
         w.null();
         w.end_object();
       },
       "string is not valid UTF-8"},
      {[](JsonWriter&) {}, "incomplete document"},
      {[](JsonWriter& w) { w.begin_array(); }, "incomplete document"},
      {[](JsonWriter& w) {
         w.begin_object();
         w.null();
         w.end_object();
       },
       "object member without a name"},
      {[](JsonWriter& w) {
         w.begin_array();
         w.key("k");
       },
       "member name outside an object"},
      {[](JsonWriter& w) {
         w.begin_object();
         w.key("k");
         w.end_object();
       },
       "unbalanced end of a container"},
      {[](JsonWriter& w) {
         w.begin_array();
         w.end_object();
       },
       "unbalanced end of a container"},
      {[](JsonWriter& w) {
         w.null();
         w.null();
       },
       "more than one value at the top level"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    c.write(w);
    auto out = std::move(w).finish();
    // The << part runs only on failure, so *out is read only when a value was wrongly produced.
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error(), c.error);
  }
}

}  // namespace
}  // namespace vandrel::common
