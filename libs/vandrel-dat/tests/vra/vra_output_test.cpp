// write_vra_output and write_vra_file: the refusals first, then each step's
// failure named, the target untouched unless the archive is complete.

#include "vandrel/dat/vra/vra_output.hpp"

#include <gtest/gtest.h>

#include "vandrel/dat/vra/vra_reader.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

namespace fs = std::filesystem;

// Fills a writer with one small entry, the content used wherever a fill must succeed.
DatResult<void> add_one(VraStreamWriter& writer) {
  return writer.add("eor/portal", 0x06000001, 6, testing::byte_vector("abc"));
}

class VraOutputTest : public ::testing::Test {
 protected:
  // Each test starts with old.vra holding "old" and link.vra, a relative symlink to it, so a
  // target can be checked unchanged afterwards.
  void SetUp() override {
    testing::write_file(old_, "old");
    fs::create_symlink(old_.filename(), dir_ / "link.vra");
  }
  testing::TempDir dir_;
  // Declared after dir_, so the directory exists when this path is built from it.
  fs::path old_ = dir_ / "old.vra";
};

TEST_F(VraOutputTest, RefusesADatPathAndAnArchiveBeingReadBeforeWriting) {
  // The paths being read; old.vra among them makes writing over it, directly or through the link,
  // a refusal.
  const fs::path reading[] = {dir_ / "other.vra", old_};
  const struct {
    fs::path output;
    const char* message;
  } cases[] = {
      {dir_ / "x.DaT",
       "Refusing to write a VRA archive to \"{}/x.DaT\": a .dat path is opened as a DAT archive"},
      {old_, "Refusing to overwrite the archive being read: \"{}/old.vra\""},
      {dir_ / "link.vra", "Refusing to overwrite the archive being read: \"{}/link.vra\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.native());
    bool filled = false;
    // The fill callback must not run when the output is refused.
    auto written = write_vra_file(c.output, reading, false, [&](VraStreamWriter&) {
      filled = true;
      return DatResult<void>();
    });
    ASSERT_FALSE(written);
    std::string expected = c.message;
    // The messages quote the full path, so the temporary directory replaces the placeholder.
    expected.replace(expected.find("{}"), 2, dir_.path().native());
    EXPECT_EQ(written.error().message(), expected);
    EXPECT_FALSE(filled);
    EXPECT_FALSE(fs::exists(dir_ / "x.DaT"));
    EXPECT_EQ(testing::read_file(old_), "old");
  }
  // refuse_dat_output fails for a .dat path and succeeds otherwise.
  EXPECT_FALSE(refuse_dat_output(dir_ / "x.DaT"));
  EXPECT_TRUE(refuse_dat_output(dir_ / "x.vra"));
}

TEST_F(VraOutputTest, NamesTheFailedStepAndLeavesTheTargetAsItWas) {
  const auto fail_fill = [](VraStreamWriter&) -> DatResult<void> {
    return std::unexpected(DatError::bad_input("fill failed"));
  };
  // A fill error comes back unchanged.
  auto filled = write_vra_file(old_, {}, false, fail_fill);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().message(), "fill failed");
  EXPECT_EQ(testing::read_file(old_), "old");
  // The output cannot be made: under the writer's context.
  auto opened = write_vra_file(dir_ / "absent" / "x.vra", {}, false, add_one);
  ASSERT_FALSE(opened);
  // The missing directory shows as a context with two causes: the IO error and the OS error under
  // it.
  EXPECT_EQ(report_text(opened.error()),
            "Failed to write VRA file\n\nCaused by:\n    0: IO error: No such file or directory "
            "(os error 2)\n    1: No such file or directory (os error 2)");
  // write_vra_output also reports which step failed, here the opening of the output.
  ReplacingVraOutput target(dir_ / "absent" / "x.vra");
  auto step = write_vra_output(dir_ / "absent" / "x.vra", {}, false, target, add_one);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().step, VraOutputStep::Open);
  // And a complete archive takes the target's place.
  ASSERT_TRUE(write_vra_file(old_, {}, true, add_one));
  auto reader = VraReader::open(old_);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->header().entry_count, 1u);
}

}  // namespace
}  // namespace vandrel::dat
