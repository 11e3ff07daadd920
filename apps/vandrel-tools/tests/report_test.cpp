/*
 * Report renders an "Error: " line and an optional "Caused by:" block. A single cause is indented
 * by four spaces without a number, and several causes are numbered from 0. context puts a new
 * message on top, and the wrapped error's message and its source drop into the causes.
 */
#include "support/report.hpp"

#include <gtest/gtest.h>

namespace vandrel::tools {
namespace {

TEST(Report, RendersMessageAndCauses) {
  EXPECT_EQ(Report("plain").render(), "Error: plain\n");
  EXPECT_EQ(Report("Failed to read input directory", {"No such file or directory (os error 2)"})
                .render(),
            "Error: Failed to read input directory\n\nCaused by:\n"
            "    No such file or directory (os error 2)\n");
  // A cause's extra lines are indented seven spaces: four for the margin plus three for "1: ", so
  // they line up under the cause text.
  EXPECT_EQ(Report("top", {"first", "second\nmore"}).render(),
            "Error: top\n\nCaused by:\n    0: first\n    1: second\n       more\n");
  // Blank lines inside a single cause still get the four-space indent.
  EXPECT_EQ(Report("top", {"a\n\nb"}).render(), "Error: top\n\nCaused by:\n    a\n    \n    b\n");
}

TEST(Report, ContextWrapsALibraryError) {
  auto error = dat::DatError::path_error("x.vra", dat::IoError::from_errno(2));
  Report report = Report(error).context("Failed to write VRA file");
  EXPECT_EQ(report.render(),
            "Error: Failed to write VRA file\n\nCaused by:\n"
            "    0: Failed to open file at x.vra: No such file or directory (os error 2)\n"
            "    1: No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace vandrel::tools
