/*
 * Tests how each DatError kind words its message and how context errors chain their causes. It
 * also covers the text forms a read failure takes: the multi-line framed backtrace from text(),
 * the flattened line() form, and the report_text, one_line_text and read_error_line helpers that
 * front ends print. ReadError collects field contexts through add_field, innermost first, and
 * no_variant nests the failure of each tried variant. Wrapping either kind in a DatError prefixes
 * its message with 'Binary read error: '.
 */
#include "vandrel/dat/io/error.hpp"

#include <gtest/gtest.h>

#include "vandrel/dat/io/byte_reader.hpp"

namespace vandrel::dat {
namespace {

// Repeats the heavy rule character n times to build the bottom border of a backtrace frame.
std::string heavy(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "━";
  return s;
}

TEST(DatError, AContextKeepsTheErrorUnderItAsItsCauses) {
  const DatError error = DatError::in_context(
      "Failed to write VRA file", DatError::in_context("Failed to read entry a:00000001",
                                                       DatError(IoError::from_errno(2))));
  EXPECT_EQ(error.kind(), DatErrorKind::Context);
  EXPECT_EQ(error.message(), "Failed to write VRA file");
  // causes() walks the chain below the outer message. A DatError wrapping an IoError contributes
  // two entries: its own prefixed message, then the bare system text.
  EXPECT_EQ(error.causes(),
            (std::vector<std::string>{"Failed to read entry a:00000001",
                                      "IO error: No such file or directory (os error 2)",
                                      "No such file or directory (os error 2)"}));
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->kind(), DatErrorKind::Context);
  EXPECT_EQ(DatError::namespace_missing("x.dat").archive_path()->native(), "x.dat");
  // An error built without a wrapped error has no cause.
  EXPECT_EQ(DatError::other("x").cause(), nullptr);
}

TEST(DatError, ReportTextsAsTheCommandLinePrintsThem) {
  // With no cause, report_text is just the message; with one cause, that cause is listed under
  // 'Caused by:' without a number.
  EXPECT_EQ(report_text(DatError::not_found(0x12)), DatError::not_found(0x12).message());
  EXPECT_EQ(report_text(DatError::in_context("Failed", DatError::other("why"))),
            "Failed\n\nCaused by:\n    Other error: why");
  const std::vector<std::string> causes{"first\nsecond line", "last"};
  // With several causes each one gets an index. Continuation lines of a multi-line cause are
  // indented seven spaces to line up after the '0: ' prefix.
  EXPECT_EQ(report_text("Outer", causes),
            "Outer\n\nCaused by:\n    0: first\n       second line\n    1: last");
}

TEST(DatError, MessagesOfEveryKind) {
  const struct {
    DatError error;
    const char* message;
    // Expected size of causes(): kinds wrapping an IoError or ReadError have one, and a context
    // over a wrapped IoError has two.
    std::size_t causes;
  } cases[] = {
      {IoError::from_errno(2), "IO error: No such file or directory (os error 2)", 1},
      {IoError::end_of_data(), "IO error: failed to fill whole buffer", 1},
      {ReadError::end_of_data(), "Binary read error: failed to fill whole buffer", 1},
      {DatError::not_found(0x12), "File ID 00000012 not found in provider", 0},
      {DatError::duplicate_id(0xABCDEF01), "Duplicate File ID ABCDEF01 detected", 0},
      {DatError::duplicate_namespaced_id("eor/portal", 0x0600127D),
       "Duplicate namespaced file eor/portal:0600127D detected", 0},
      {DatError::invalid_magic("VRA"), "Invalid magic for format: VRA", 0},
      {DatError::unsupported_version(3), "Unsupported version: 3", 0},
      {DatError::invalid_namespace("namespace label cannot be empty"),
       "Invalid namespace: namespace label cannot be empty", 0},
      {DatError::corruption("VRA index size overflow"),
       "Corruption detected: VRA index size overflow", 0},
      {DatError::decompression_failed(0x0A000001), "Failed to recover compressed file 0A000001", 0},
      {DatError::path_error("dir/x.dat", IoError::from_errno(2)),
       "Failed to open file at dir/x.dat: No such file or directory (os error 2)", 1},
      {DatError::other("oops"), "Other error: oops", 0},
      {DatError::out_of_memory(), "out of memory", 0},
      {DatError::in_context("Failed to read entry 01000005", IoError::end_of_data()),
       "Failed to read entry 01000005", 2},
      {DatError::namespace_not_applicable("a.vra"),
       "A namespace applies only to a DAT archive whose dataset has no namespace label; \"a.vra\" "
       "is not one",
       0},
      {DatError::namespace_missing("x.dat"), "The dataset of \"x.dat\" has no namespace label", 0},
      {DatError::namespace_not_applicable_to_directory("tree"),
       "A namespace applies only to a directory of loose files without a note of its namespace; "
       "\"tree\" has one",
       0},
      {DatError::namespace_missing_in_directory("tree"),
       "\"tree\" holds loose files but no note of their namespace (unpack writes one in "
       ".vandrel/)",
       0},
      {DatError::refusal("Refusing to unpack: no"), "Refusing to unpack: no", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.causes().size(), c.causes) << c.message;
  }
  EXPECT_EQ(DatError::path_error("x", IoError::from_errno(13)).causes().at(0),
            "Permission denied (os error 13)");
  // debug() prints the id in decimal, so 0x12 appears as 18.
  EXPECT_EQ(DatError::not_found(0x12).debug(), "NotFound(18)");
  // The kinds a front end words or wraps for itself.
  EXPECT_TRUE(DatError::refusal("Refusing").is_refusal());
  EXPECT_FALSE(DatError::output("Refusing").is_refusal());
  EXPECT_TRUE(DatError::namespace_missing_in_directory("tree").about_directory());
  EXPECT_FALSE(DatError::namespace_missing("x.dat").about_directory());
  EXPECT_EQ(*DatError::namespace_missing_in_directory("tree").archive_path(), "tree");
  EXPECT_EQ(DatError::out_of_memory().debug(), "OutOfMemory");
  // A path byte that is not valid UTF-8 is replaced by U+FFFD, which is encoded as EF BF BD.
  EXPECT_EQ(DatError::path_error("a\xff.dat", IoError::from_errno(2)).message(),
            "Failed to open file at a\xef\xbf\xbd.dat: No such file or directory (os error 2)");
}

TEST(ReadError, PlainForms) {
  EXPECT_EQ(ReadError::end_of_data().text(), "failed to fill whole buffer");
  // An assertion appends its offset in hex after ' at '.
  EXPECT_EQ(ReadError::assertion("count -1 out of range of usize", 0x1c).text(),
            "count -1 out of range of usize at 0x1c");
  std::vector<VariantFailure> variants;
  variants.push_back({"A", ReadError::end_of_data()});
  variants.push_back({"B", ReadError::assertion("assertion failed: `x == 7`", 0x10)});
  // no_variant puts each failed variant on its own line, indented two spaces, under the header
  // that names the offset.
  EXPECT_EQ(ReadError::no_variant(0x10, std::move(variants)).text(),
            "no variants matched at 0x10:\n  A: failed to fill whole buffer\n"
            "  B: assertion failed: `x == 7` at 0x10");
}

TEST(ReadError, FramedFormWithContexts) {
  auto error = ReadError::end_of_data();
  auto inner = std::source_location::current();
  // Contexts are added innermost first: 'z' in Vector3 is attached before the enclosing 'origin'
  // in Frame.
  error.add_field("z", "Vector3", inner);
  error.add_field("origin", "Frame", inner);
  const std::string at = std::string("     at ") + inner.file_name() + ":" +
                         std::to_string(inner.line()) + "\n";
  // The first frame shows the error together with the first context. Each frame is followed by its
  // '     at file:line' location, and the whole backtrace closes with a 53-character heavy rule.
  const std::string expected =
      "\n ╺━━━━━━━━━━━━━━━━━━━━┅ Backtrace ┅━━━━━━━━━━━━━━━━━━━━╸\n\n"
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "           \x1b[1mWhile parsing field 'z' in Vector3\x1b[22m\x1b[22m\n" +
      at + " 1: \x1b[1mWhile parsing field 'origin' in Frame\x1b[22m\n" + at +
      "\n ╺" + heavy(53) + "╸\n\n";
  EXPECT_EQ(error.text(), expected);
  EXPECT_EQ(DatError(error).message(), "Binary read error: " + expected);
  // Locations name files relative to the project root.
  EXPECT_EQ(std::string(inner.file_name()).rfind("libs/", 0), 0u) << inner.file_name();
}

TEST(ReadError, FramedVariantForm) {
  auto loc = std::source_location::current();
  auto enchantment = ReadError::end_of_data();
  enchantment.add_field("duration", "SpellExtras::Enchantment", loc);
  std::vector<VariantFailure> variants;
  variants.push_back({"Enchantment", enchantment});
  variants.push_back({"None", ReadError::assertion("assertion failed: `t != 1`", 0x2c)});
  // The variant failures are nested inside the outer error, which then gets its own field context.
  auto error = ReadError::no_variant(0x2c, std::move(variants));
  error.add_field("extras", "SpellBase", loc);
  const std::string at =
      std::string("     at ") + loc.file_name() + ":" + std::to_string(loc.line()) + "\n";
  const std::string box_top = "   ╭───────────────────────┄ ";
  // The header ends with '...' and each variant is boxed under its name. A box's bottom rule is 25
  // + name length + 22 dashes: 58 for the 11-letter 'Enchantment' and 51 for 'None'. The nested
  // error's lines carry the box's side mark, and the outer context follows after '    ...'.
  const std::string expected =
      "\n ╺━━━━━━━━━━━━━━━━━━━━┅ Backtrace ┅━━━━━━━━━━━━━━━━━━━━╸\n\n"
      " 0: \x1b[1m\x1b[1mError: no variants matched at 0x2c...\x1b[22m\n" +
      box_top + "Enchantment ┄────────────────────┄\n   ┆\n   ┆" +
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n   ┆"
      "           \x1b[1mWhile parsing field 'duration' in SpellExtras::Enchantment"
      "\x1b[22m\x1b[22m\n   ┆" +
      at + "   ┆\n   ╰" + [] {
        std::string s;
        for (int i = 0; i < 25 + 11 + 22; ++i) s += "─";
        return s;
      }() + "┄\n" +
      box_top + "None ┄────────────────────┄\n   ┆\n   ┆assertion failed: `t != 1` at 0x2c\n   ╰" +
      [] {
        std::string s;
        for (int i = 0; i < 25 + 4 + 22; ++i) s += "─";
        return s;
      }() +
      "┄\x1b[22m\n    ...\x1b[1mWhile parsing field 'extras' in SpellBase\x1b[22m\x1b[22m\n" + at +
      "\n ╺" + heavy(53) + "╸\n\n";
  EXPECT_EQ(error.text(), expected);
}

TEST(ReadError, OneLineFormsForOurOwnMessages) {
  auto fields = ReadError::end_of_data();
  fields.add_field("count", "PropertyTable");
  fields.add_field("properties", "Weenie");
  std::vector<VariantFailure> variants;
  variants.push_back({"A", fields});
  variants.push_back({"B", ReadError::assertion("assertion failed: `x == 7`", 0x10)});
  auto nested = ReadError::no_variant(0x10, std::move(variants));
  nested.add_field("extras", "SpellBase");
  // When one_line_text joins this context to its cause with ': ', the trailing period of the
  // context message is dropped.
  const DatError decoded = DatError::in_context("Could not decode a Weenie record from ID 0E00F001.",
                                                DatError(fields));
  struct Case {
    std::string got, want;
  };
  // line() names each context in parentheses, innermost first and joined by ', in'. Variant
  // failures are joined by '; ' inside parentheses before the outer context. Newlines become
  // spaces and the escape byte is dropped. read_error_line joins path, id and message with ': ',
  // leaving out an empty id.
  const std::vector<Case> cases = {
      {fields.line(),
       "failed to fill whole buffer (field 'count' in PropertyTable, in field 'properties' in "
       "Weenie)"},
      {nested.line(),
       "no variants matched at 0x10 (A: failed to fill whole buffer (field 'count' in "
       "PropertyTable, in field 'properties' in Weenie); B: assertion failed: `x == 7` at 0x10) "
       "(field 'extras' in SpellBase)"},
      {ReadError::message("a\nb\x1b[1m").line(), "a b [1m"},
      {one_line_text(decoded),
       "Could not decode a Weenie record from ID 0E00F001: Binary read error: failed to fill "
       "whole buffer (field 'count' in PropertyTable, in field 'properties' in Weenie)"},
      {one_line_text(DatError::in_context("Failed", DatError(IoError::end_of_data()))),
       "Failed: IO error: failed to fill whole buffer"},
      {read_error_line("portal.dat", "0E00F001", DatError(ReadError::end_of_data())),
       "portal.dat: 0E00F001: Binary read error: failed to fill whole buffer"},
      {read_error_line("a\nb.dat", "", DatError::not_found(1)),
       "a b.dat: File ID 00000001 not found in provider"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // True here because the context wraps a ReadError, and false for a plain not-found error.
  EXPECT_TRUE(holds_read_error(decoded));
  EXPECT_FALSE(holds_read_error(DatError::not_found(1)));
}

TEST(ByteReader, ReadsLittleEndianAndAttachesFieldContext) {
  const unsigned char bytes[] = {0x42, 0x54, 0x00, 0x00, 0x01, 0x02};
  // The six bytes read little-endian: 42 54 00 00 gives 0x5442 and 01 02 gives 0x0201, leaving
  // nothing for the next u32.
  ByteReader r(std::as_bytes(std::span(bytes)));
  EXPECT_EQ(*r.read_u32("magic", "DatHeader"), 0x5442u);
  EXPECT_EQ(*r.read_u16(), 0x0201u);
  auto fail = r.read_u32("block_size", "DatHeader");
  ASSERT_FALSE(fail);
  // A read given field and type names adds exactly one context, while the underlying error still
  // reports end of data.
  ASSERT_EQ(fail.error().contexts().size(), 1u);
  EXPECT_EQ(fail.error().contexts()[0].message, "While parsing field 'block_size' in DatHeader");
  EXPECT_TRUE(fail.error().io_error().is_end_of_data());
  // A read without names adds no context.
  EXPECT_TRUE(r.read_u8().error().contexts().empty());
  // With no bytes left, zero items of four bytes fit but one item does not.
  EXPECT_TRUE(r.can_hold(0, 4));
  EXPECT_FALSE(r.can_hold(1, 4));
}

}  // namespace
}  // namespace vandrel::dat
