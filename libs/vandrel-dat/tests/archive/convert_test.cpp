/*
 * Checks merging DAT and VRA archives into one VRA. plan_conversion validates the inputs and
 * namespaces, and write_conversion then streams the planned items through a VraStreamWriter over a
 * FileSink into a file. SetUp builds three inputs: portal.dat, a labelled dataset with one stored
 * and one compressed entry; other.dat, whose dataset has no label; and mod.vra, with two
 * namespaces. The convert helper keeps the required call order: plan, create the file, then write,
 * then finish. It returns the written bytes, so outputs can be compared for different thread
 * counts.
 */
#include "vandrel/dat/archive/convert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::dat {
namespace {

using testing::DatBuilder;

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DatBuilder::portal()
        .add(0x06000002, "texture")
        .add_compressed(0x01000005, "model model model model")
        .write(dir_ / "portal.dat");
    // A dataset that the reader gives no label; a conversion must supply a namespace for it.
    DatBuilder({0x5442, 512, 1}).add(0x06000001, "plain").write(dir_ / "other.dat");
    VraWriter mod;
    // Type codes 0x0A and 0xFF are stored with the entries and must survive conversion.
    ASSERT_TRUE(mod.add("mod/extra", 0x0A000001, 0x0A, testing::byte_vector("sound")));
    ASSERT_TRUE(mod.add("eor/cell", 0x01010001, 0xFF, testing::byte_vector("land")));
    ASSERT_TRUE(std::move(mod).write(dir_ / "mod.vra"));
  }

  std::vector<ConvertInput> open(const std::vector<std::string>& names) {
    std::vector<ConvertInput> inputs;
    for (const auto& name : names) {
      auto archive = Archive::open(dir_ / name);
      EXPECT_TRUE(archive) << name;
      inputs.push_back({dir_ / name, std::move(*archive)});
    }
    return inputs;
  }

  // Plans and writes; the archive's bytes, or the error of either step.
  DatResult<std::string> convert(const std::vector<ConvertInput>& inputs,
                                 std::optional<std::string_view> label, unsigned threads) {
    // A planning error returns before the output file is created.
    auto plan = plan_conversion(inputs, label);
    if (!plan) return std::unexpected(plan.error());
    // The file name carries the thread count, so each run keeps its own output for later opening,
    // such as out-1.vra.
    const auto path = dir_ / ("out-" + std::to_string(threads) + ".vra");
    auto file = File::create(path);
    EXPECT_TRUE(file);
    FileSink sink(std::move(*file));
    auto writer = VraStreamWriter::create(sink, true);
    EXPECT_TRUE(writer);
    auto count = write_conversion(*plan, inputs, *writer, {.compress = true, .threads = threads});
    if (!count) return std::unexpected(count.error());
    // The writer reports one write per planned item.
    EXPECT_EQ(*count, plan->items.size());
    // finish comes after every item has been written.
    EXPECT_TRUE(std::move(*writer).finish());
    return testing::read_file(path);
  }

  testing::TempDir dir_;
};

// Outputs from 2 and 3 threads must equal the 1-thread bytes, so workers cannot change the order
// or the content.
TEST_F(ConvertTest, ADatAndAVraBecomeOneArchiveInIndexOrderForAnyThreadCount) {
  const auto inputs = open({"portal.dat", "mod.vra"});
  auto one = convert(inputs, std::nullopt, 1);
  ASSERT_TRUE(one) << one.error().message();
  for (const unsigned threads : {2u, 3u}) {
    auto again = convert(inputs, std::nullopt, threads);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *one) << threads;
  }

  auto out = Archive::open(dir_ / "out-1.vra");
  ASSERT_TRUE(out);
  auto list = list_entries(*out);
  ASSERT_TRUE(list);
  struct Expected {
    std::string label;
    std::uint32_t id;
    std::uint32_t type_code;
    std::string content;
  };
  // Order is by label, then by id. For the DAT entries the type code is the id's top byte, so
  // 0x06000002 gives 0x06.
  const std::vector<Expected> expected = {
      {"eor/cell", 0x01010001, 0xFF, "land"},
      {"eor/portal", 0x01000005, 0x01, "model model model model"},
      {"eor/portal", 0x06000002, 0x06, "texture"},
      {"mod/extra", 0x0A000001, 0x0A, "sound"},
  };
  ASSERT_EQ(list->entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ArchiveEntry& entry = list->entries[i];
    EXPECT_EQ(list->label(entry), expected[i].label) << i;
    EXPECT_EQ(entry.id, expected[i].id) << i;
    EXPECT_EQ(entry.type_code, expected[i].type_code) << i;
    EXPECT_EQ(read_entry_content(*out, entry), testing::byte_vector(expected[i].content)) << i;
  }
}

TEST_F(ConvertTest, AnUnlabelledDatTakesTheGivenNamespace) {
  // other.dat has no label of its own, so the given label becomes its namespace.
  auto converted = convert(open({"other.dat"}), "mod/base", 2);
  ASSERT_TRUE(converted) << converted.error().message();
  auto out = Archive::open(dir_ / "out-2.vra");
  ASSERT_TRUE(out);
  auto list = list_entries(*out);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->label(list->entries[0]), "mod/base");
}

TEST_F(ConvertTest, RefusalsComeBeforeAnythingIsWritten) {
  auto damaged =
      DatBuilder::portal().add(0x06000001, "abc").add(0x06000002, std::string(2000, 'd')).build();
  // Writes a next-block value past the end of the file over the start of the second entry's data,
  // so that entry's chain cannot be read.
  testing::put_u32(damaged.image, damaged.file_offsets.at(0x06000002), 0x7FFFFF00);
  testing::write_file(dir_ / "bad.dat", std::string(damaged.image));
  struct Case {
    std::vector<std::string> inputs;
    std::optional<std::string_view> label;
    DatErrorKind kind;
    std::string message_start;
  };
  // In order: a namespace given for a labelled DAT, and again with a VRA among the inputs; no
  // namespace for the unlabelled DAT; the same DAT twice, so every key repeats; and the damaged
  // chain.
  const std::vector<Case> cases = {
      {{"portal.dat"}, "mod/x", DatErrorKind::NamespaceNotApplicable, "A namespace applies only"},
      {{"other.dat", "mod.vra"},
       "mod/x",
       DatErrorKind::NamespaceNotApplicable,
       "A namespace applies only"},
      {{"other.dat"}, std::nullopt, DatErrorKind::NamespaceMissing, "The dataset of "},
      {{"portal.dat", "portal.dat"},
       std::nullopt,
       DatErrorKind::DuplicateNamespacedId,
       "Duplicate namespaced file eor/portal:01000005 detected"},
      {{"bad.dat"},
       std::nullopt,
       DatErrorKind::Context,
       "Failed to read entry eor/portal:06000002 from " + quote((dir_ / "bad.dat").native())},
  };
  for (const Case& c : cases) {
    const auto inputs = open(c.inputs);
    auto converted = convert(inputs, c.label, 2);
    ASSERT_FALSE(converted) << c.message_start;
    EXPECT_EQ(converted.error().kind(), c.kind) << c.message_start;
    EXPECT_TRUE(converted.error().message().starts_with(c.message_start))
        << converted.error().message();
    if (c.kind == DatErrorKind::NamespaceNotApplicable) {
      // The inapplicable namespace error names the last input, the one it was checked against.
      EXPECT_EQ(*converted.error().archive_path(), inputs.back().path);
    }
  }
}

}  // namespace
}  // namespace vandrel::dat
