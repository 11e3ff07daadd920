// Golden texts of the read-error layout beyond the forms in error_test.cpp:
// the fixed-text kind, assertions and OS errors inside the frame, several
// outer contexts, and unions nested in unions.
#include "vandrel/dat/io/read_error.hpp"

#include <gtest/gtest.h>

namespace vandrel::dat {
namespace {

// Goldens spell bold-on and bold-off as <b> and </b>, the source location
// line as {at}, and the frame's first and last lines as {top} and {bottom}.
std::string golden(std::string text, const std::source_location& loc) {
  // Each mark expands to the literal bytes of the layout. {at} is built from the location passed
  // in, so every context added at that same location prints an identical "at file:line" line.
  const std::pair<std::string, std::string> marks[] = {
      {"<b>", "\x1b[1m"},
      {"</b>", "\x1b[22m"},
      {"{at}", "     at " + std::string(loc.file_name()) + ":" + std::to_string(loc.line()) + "\n"},
      {"{top}", "\n ╺━━━━━━━━━━━━━━━━━━━━┅ Backtrace ┅━━━━━━━━━━━━━━━━━━━━╸\n\n"},
      {"{bottom}", "\n ╺━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━╸\n\n"},
  };
  for (const auto& [mark, replacement] : marks) {
    // After each replacement the search resumes just past the inserted text, so a replacement is
    // never searched again for the same mark.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + replacement.size())) {
      text.replace(at, mark.size(), replacement);
    }
  }
  // Marks are expanded one after another in table order, each across the whole text.
  return text;
}

// One captured location serves both sides. `with` attaches every context at loc, and golden
// expands {at} from the same loc, so each expected at-line matches the one the error prints.
TEST(ReadErrorText, Layouts) {
  const auto loc = std::source_location::current();
  // Pairs are applied in list order, so the first pair becomes the innermost context. In the OS
  // error case, x in Vector3 shares item 0 with the Error line, the spell-table text is item 1 and
  // origin in Frame is item 2.
  auto with = [&](ReadError e, std::vector<std::pair<const char*, const char*>> fields) {
    for (const auto& [field, record] : fields) {
      // A null record adds the field text as a whole context message, as in "While reading the
      // spell table"; otherwise it becomes "While parsing field '<field>' in <record>".
      if (record == nullptr) {
        e.add_context(field, loc);
      } else {
        e.add_field(field, record, loc);
      }
    }
    return e;
  };
  // Passes a braced list through unchanged, so variant lists can be written inline as
  // std::vector<VariantFailure>.
  auto variants = [](std::vector<VariantFailure> v) { return v; };

  // The goldens show the layout rules. An error without context prints its bare message, as do the
  // inner variants of a plain union. Once a context is added, the frame appears, with the first
  // context bolded beside the Error line and each later one numbered from 1. A union inside a
  // frame is boxed, with "..." marking where the context line continues.
  const struct {
    const char* what;
    ReadError error;
    const char* text;
  } cases[] = {
      {"fixed text, plain", ReadError::message("not enough bytes in reader"),
       "not enough bytes in reader"},
      {"fixed text, framed",
       with(ReadError::message("not enough bytes in reader"), {{"name", "Weenie"}}),
       "{top} 0: <b><b>Error: not enough bytes in reader</b>\n"
       "           <b>While parsing field 'name' in Weenie</b></b>\n{at}{bottom}"},
      {"assertion, framed",
       with(ReadError::assertion("assertion failed: `n < 4`", 0x1f), {{"count", "Table"}}),
       "{top} 0: <b><b>Error: assertion failed: `n < 4` at 0x1f</b>\n"
       "           <b>While parsing field 'count' in Table</b></b>\n{at}{bottom}"},
      {"OS error under three contexts",
       with(ReadError::io(IoError::from_errno(5)),
            {{"x", "Vector3"}, {"While reading the spell table", nullptr}, {"origin", "Frame"}}),
       "{top} 0: <b><b>Error: Input/output error (os error 5)</b>\n"
       "           <b>While parsing field 'x' in Vector3</b></b>\n{at}"
       " 1: <b>While reading the spell table</b>\n{at}"
       " 2: <b>While parsing field 'origin' in Frame</b>\n{at}{bottom}"},
      {"plain union whose variant carries a context",
       ReadError::no_variant(0x8, variants({{"A", with(ReadError::end_of_data(), {{"a", "A"}})},
                                            {"B", ReadError::message("bad tag")}})),
       "no variants matched at 0x8:\n"
       "  A: {top} 0: <b><b>Error: failed to fill whole buffer</b>\n"
       "           <b>While parsing field 'a' in A</b></b>\n{at}{bottom}\n"
       "  B: bad tag"},
      {"framed union around a plain union",
       with(ReadError::no_variant(
                0x4, variants({{"Inner", ReadError::no_variant(
                                             0x4, variants({{"X", ReadError::end_of_data()},
                                                            {"Y", ReadError::assertion(
                                                                      "assertion failed: `y`",
                                                                      0x4)}}))}})),
            {{"kind", "Outer"}, {"body", "Record"}}),
       "{top} 0: <b><b>Error: no variants matched at 0x4...</b>\n"
       "   ╭───────────────────────┄ Inner ┄────────────────────┄\n"
       "   ┆\n"
       "   ┆no variants matched at 0x4:\n"
       "   ┆  X: failed to fill whole buffer\n"
       "   ┆  Y: assertion failed: `y` at 0x4\n"
       "   ╰────────────────────────────────────────────────────┄</b>\n"
       "    ...<b>While parsing field 'kind' in Outer</b></b>\n{at}"
       " 1: <b>While parsing field 'body' in Record</b>\n{at}{bottom}"},
  };
  for (const auto& c : cases) {
    // c.what names the failing case in the output, since every case shares one source line.
    EXPECT_EQ(c.error.text(), golden(c.text, loc)) << c.what;
  }
}

}  // namespace
}  // namespace vandrel::dat
