/*
 * Builds small archives with crafted_vra in a temporary directory, runs unpack over them, and
 * compares the whole directory tree, the skip callback calls, the summary counts and the error
 * text against what each case expects. The table-driven test runs every Case once with one thread
 * and once with three, so the result must not depend on the thread count. files_of hides the
 * .vandrel note directories so those cases compare only the extracted files, while a separate test
 * inspects the notes directly. Other tests cover a FileMaker that fails on one name, an entry that
 * cannot be read, and a directory standing where a file should go.
 */
#include "vandrel/dat/archive/unpack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

namespace vandrel::dat {
namespace {

namespace fs = std::filesystem;
using testing::CraftedEntry;
using Tree = std::map<std::string, std::string>;

// Every path under `root`: a file by its content, a directory as "/", a link
// as "-> target".
Tree tree_of(const fs::path& root) {
  Tree tree;
  // symlink_status does not follow a link at root, and a root that does not exist gives an empty
  // tree instead of letting the iterator throw.
  if (!fs::exists(fs::symlink_status(root))) return tree;
  // The iterator is built with default options, so it does not descend through directory links: a
  // link to a directory is recorded once, as a link, and its target's contents are not listed
  // under it.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative to root, e.g. "out/eor_cell/01010001.0", which is the form every expected
    // Tree uses.
    const std::string name = e.path().lexically_relative(root).string();
    // The link test must come first because is_directory and the file read follow links; a link to
    // a directory would otherwise be recorded as "/".
    if (e.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[name] = "/";
    } else {
      tree[name] = testing::read_file(e.path());
    }
  }
  return tree;
}

// The tree without the notes unpack leaves in ".vandrel" directories.
Tree files_of(const fs::path& root) {
  Tree tree = tree_of(root);
  std::erase_if(tree, [](const auto& item) {
    // Drops names whose first component starts with .vandrel and names with a /.vandrel component
    // deeper down, e.g. "out/eor_cell/.vandrel/namespace".
    return item.first.starts_with(".vandrel") || item.first.find("/.vandrel") != std::string::npos;
  });
  return tree;
}

std::string texture_record(const std::string& picture) {
  std::string record(16, '\x10');
  const std::uint32_t format = 500;  // a JPEG
  record.append(reinterpret_cast<const char*>(&format), 4);
  return record + std::string(4, '\x14') + picture;
}

// One row of the table-driven test: the archive's entries, options and setup go in; the tree,
// skips, error or summary are what must come out.
struct Case {
  std::string name;
  std::vector<CraftedEntry> entries = {};
  UnpackOptions options = {};  // `dir` is set by the test
  std::function<void(const fs::path& root)> setup = {};  // before the run, in the temporary root
  Tree tree = {};                       // under root, after the run
  std::vector<std::string> skips = {};  // "key: message"
  // An empty error means the run must succeed; otherwise it must fail with an Output error of
  // exactly this text.
  std::string error = {};               // "{root}" stands for the temporary root
  // Holds {written, skipped}, and is checked only when error is empty.
  UnpackSummary summary = {};
};

// Used for both entries of the native case, so only the file type decides whether the picture is
// taken out.
const std::string kTexture = texture_record("JPEG picture");

// Each case runs once with one thread and once with three.
const std::vector<Case> kCases = {
      {.name = "one namespace: files in the directory itself",
       .entries = {{"eor/portal", 0x01000001, 1, "model"}, {"eor/portal", 0x0E000002, 0xE, "t"}},
       .tree = {{"out", "/"}, {"out/01000001.1", "model"}, {"out/0E000002.E", "t"}},
       .summary = {2, 0}},
      {.name = "several namespaces: one directory each",
       .entries = {{"eor/cell", 0x01010001, 0, "c"}, {"eor/portal", 0x01000001, 1, "p"}},
       .tree = {{"out", "/"}, {"out/eor_portal", "/"}, {"out/eor_portal/01000001.1", "p"},
                {"out/eor_cell", "/"}, {"out/eor_cell/01010001.0", "c"}},
       .summary = {2, 0}},
      {.name = "a namespace asked for",
       .entries = {{"eor/cell", 0x01010001, 0, "c"}, {"eor/portal", 0x01000001, 1, "p"}},
       .options = {.namespace_label = "eor/cell"},
       .tree = {{"out", "/"}, {"out/01010001.0", "c"}},
       .summary = {1, 0}},
      {.name = "types asked for",
       .entries = {{"eor/portal", 0x01000001, 1, "p"}, {"eor/portal", 0x0E000002, 0xE, "t"}},
       .options = {.types = {0xE}},
       .tree = {{"out", "/"}, {"out/0E000002.E", "t"}},
       .summary = {1, 0}},
      {.name = "a label naming the parent",
       .entries = {{"..", 0x01000001, 1, "p"}, {"eor/portal", 0x01000002, 1, "q"}},
       .error = "Refusing to unpack: namespace \"..\" gives no usable directory name"},
      {.name = "a label naming the directory itself",
       .entries = {{".", 0x01000001, 1, "p"}, {"eor/portal", 0x01000002, 1, "q"}},
       .error = "Refusing to unpack: namespace \".\" gives no usable directory name"},
      {.name = "labels giving one directory name",
       .entries = {{"eor/portal", 1, 1, "p"}, {"eor:portal", 1, 1, "q"}},
       .error = "Refusing to unpack: namespaces \"eor/portal\" and \"eor:portal\" both give the "
                "directory name \"eor_portal\""},
      {.name = "links at file names are replaced, not followed",
       .entries = {{"eor/portal", 0x01000001, 1, "model"}, {"eor/portal", 0x0E000002, 0xE, "t"}},
       .setup =
           [](const fs::path& root) {
             // victim lies outside out and must still read "precious" afterwards, which shows the
             // link at 01000001.1 was replaced rather than written through.
             testing::write_file(root / "victim", "precious");
             fs::create_directories(root / "out");
             fs::create_symlink("../victim", root / "out/01000001.1");
             // A dangling link must likewise become a plain file instead of creating ../nowhere.
             fs::create_symlink("../nowhere", root / "out/0E000002.E");
           },
       .tree = {{"victim", "precious"}, {"out", "/"}, {"out/01000001.1", "model"},
                {"out/0E000002.E", "t"}},
       .summary = {2, 0}},
      {.name = "a namespace directory that is a link",
       .entries = {{"eor/cell", 0x01010001, 0, "c"}, {"eor/portal", 0x01000001, 1, "p"}},
       .setup =
           [](const fs::path& root) {
             // eor_portal is made a link to a real directory; the expected tree has eor_cell
             // created but empty, so the refusal comes before any entry's file is written.
             fs::create_directories(root / "elsewhere");
             fs::create_directories(root / "out");
             fs::create_directory_symlink("../elsewhere", root / "out/eor_portal");
           },
       .tree = {{"elsewhere", "/"}, {"out", "/"}, {"out/eor_cell", "/"},
                {"out/eor_portal", "-> ../elsewhere"}},  // nothing written in eor_cell
       .error = "Refusing to unpack into \"{root}/out/eor_portal\": it exists and is not a "
                "directory"},
      {.name = "a repeated id is skipped, the first kept",
       .entries = {{"eor/portal", 0x01000001, 1, "first"},
                   {"eor/portal", 0x01000002, 1, "two"},
                   {"eor/portal", 0x01000001, 1, "second"}},
       .tree = {{"out", "/"}, {"out/01000001.1", "first"}, {"out/01000002.1", "two"}},
       .skips = {"eor/portal:01000001: occurs twice in the index"},
       .summary = {2, 1}},
      {.name = "native forms by file type, not by id",
       .entries = {{"eor/portal", 0x01000001, 6, kTexture}, {"eor/portal", 0x06000001, 1, kTexture}},
       .options = {.native = true},
       .tree = {{"out", "/"}, {"out/01000001.jpg", "JPEG picture"}, {"out/06000001.1", kTexture}},
       .summary = {2, 0}},
};

// Only the first "{root}" is replaced; 6 is the length of that marker.
std::string replace_root(std::string text, const fs::path& root) {
  if (const auto at = text.find("{root}"); at != std::string::npos) {
    text.replace(at, 6, root.string());
  }
  return text;
}

TEST(UnpackTest, TheTreeWrittenForEachThreadCount) {
  for (const Case& c : kCases) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(c.name + ", threads " + std::to_string(threads));
      // A fresh temporary root for each thread count, so the three-thread run never sees the
      // one-thread run's output.
      testing::TempDir root;
      testing::write_file(root / "a.vra", testing::crafted_vra(c.entries));
      // Setup runs after the archive is written and before it is opened, inside the same root.
      if (c.setup) c.setup(root.path());
      auto archive = Archive::open(root / "a.vra");
      ASSERT_TRUE(archive) << archive.error().message();
      // The case table is const, so the options are copied before the per-run dir and threads are
      // filled in.
      UnpackOptions options = c.options;
      options.dir = root / "out";
      options.threads = threads;
      std::vector<std::string> skips;
      PlainFileMaker files;
      auto result = unpack(*archive, options, files,
                           {.skip = [&](std::string_view key, const DatError& why) {
                             skips.push_back(std::string(key) + ": " + why.message());
                           }});
      Tree want = c.tree;
      // The archive file itself lies in root, so it joins the expected tree unchanged.
      want.emplace("a.vra", testing::read_file(root / "a.vra"));
      EXPECT_EQ(files_of(root.path()), want);
      EXPECT_EQ(skips, c.skips);
      if (c.error.empty()) {
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->written, c.summary.written);
        EXPECT_EQ(result->skipped, c.summary.skipped);
      } else {
        // Every refusal in the table is expected to be of kind Output, with {root} in the expected
        // text swapped for this run's root.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), DatErrorKind::Output);
        EXPECT_EQ(result.error().message(), replace_root(c.error, root.path()));
      }
    }
  }
}

// Fails the create of one name with its own error; makes the rest as plain files.
class FailingMaker final : public FileMaker {
 public:
  // Holds the one name whose create fails; every other name goes to a PlainFileMaker.
  explicit FailingMaker(std::string failing) : failing_(std::move(failing)) {}
  DatResult<std::unique_ptr<PendingFile>> create(int dir_fd, std::string_view name,
                                                 std::string_view shown) override {
    // The failure is an Output error whose message names the file, which the test then expects
    // unpack to return as its own result.
    if (name == failing_) return std::unexpected(DatError::output("cannot write " + failing_));
    return plain_.create(dir_fd, name, shown);
  }

 private:
  std::string failing_;
  PlainFileMaker plain_;
};

TEST(UnpackTest, AFileMakersErrorEndsTheRunUnchanged) {
  testing::TempDir root;
  std::vector<CraftedEntry> entries;
  // Forty entries with ids 1 to 40; their names run 00000001.1 to 00000028.1, ids written in hex.
  for (std::uint32_t id = 1; id <= 40; ++id) entries.push_back({"eor/portal", id, 1, "x"});
  testing::write_file(root / "a.vra", testing::crafted_vra(entries));
  auto archive = Archive::open(root / "a.vra");
  ASSERT_TRUE(archive);
  // 00000014.1 is the twentieth entry, id 0x14.
  FailingMaker files("00000014.1");
  auto result = unpack(*archive, {.dir = root / "out", .threads = 3}, files);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cannot write 00000014.1");
  Tree want = {{"out", "/"}};
  // Even with three threads, every entry before the failing one must be written (ids 1 to 0x13)
  // and none after it.
  for (std::uint32_t id = 1; id < 0x14; ++id) want[fmt::format("out/{:08X}.1", id)] = "x";
  want["a.vra"] = testing::read_file(root / "a.vra");
  // tree_of rather than files_of, so a failed run must also leave no .vandrel notes behind.
  EXPECT_EQ(tree_of(root.path()), want);  // the files before it, and no temporary file
}

TEST(UnpackTest, UnreadableEntriesAreSkippedAndTheirPartlyWrittenFilesDropped) {
  testing::TempDir root;
  // Entry 2 is built so that reading it fails, while entry 1 is ordinary.
  testing::write_file(root / "a.vra",
                      testing::crafted_vra({{"eor/portal", 1, 1, "fine"},
                                            {"eor/portal", 2, 1, "not a frame", 1, 100}}));
  auto archive = Archive::open(root / "a.vra");
  ASSERT_TRUE(archive);
  std::vector<std::string> keys;
  // Progress counts skipped entries as done, so the last report reaches 2 for the two entries.
  std::uint64_t last_done = 0;
  PlainFileMaker files;
  auto result = unpack(*archive, {.dir = root / "out"}, files,
                       {.progress = [&](const Progress& at) { last_done = at.done; },
                        .skip = [&](std::string_view key, const DatError&) {
                          keys.emplace_back(key);
                        }});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->written, 1u);
  EXPECT_EQ(result->skipped, 1u);
  EXPECT_EQ(keys, std::vector<std::string>{"eor/portal:00000002"});
  EXPECT_EQ(last_done, 2u);
  // The file begun for entry 2 is removed, leaving only entry 1's file in out.
  EXPECT_EQ(files_of(root / "out"), (Tree{{"00000001.1", "fine"}}));
}

// Each namespace's directory gets a note of its label and pruned entries; a
// later unpack into the same directory leaves no stale list behind.
TEST(UnpackTest, EachNamespaceDirectoryGetsItsNote) {
  // The CraftedEntry flags value these cases pass to mark an entry pruned.
  constexpr std::uint8_t kPruned = 0x04;
  const struct {
    std::string name;
    std::vector<CraftedEntry> entries;
    Tree notes;
  } cases[] = {
      {"one namespace, one entry pruned",
       {{"mods/x", 2, 1, "b", kPruned}, {"mods/x", 1, 1, "a"}},
       {{".vandrel", "/"}, {".vandrel/namespace", "mods/x\n"}, {".vandrel/pruned", "00000002\n"}}},
      {"two namespaces",
       {{"eor/cell", 1, 1, "c"}, {"eor/portal", 1, 1, "p", kPruned}},
       {{"eor_cell/.vandrel", "/"},
        {"eor_cell/.vandrel/namespace", "eor/cell\n"},
        {"eor_portal/.vandrel", "/"},
        {"eor_portal/.vandrel/namespace", "eor/portal\n"},
        {"eor_portal/.vandrel/pruned", "00000001\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    PlainFileMaker files;
    testing::write_file(root / "a.vra", testing::crafted_vra(c.entries));
    auto archive = Archive::open(root / "a.vra");
    ASSERT_TRUE(archive);
    ASSERT_TRUE(unpack(*archive, {.dir = root / "out"}, files));
    Tree notes = tree_of(root / "out");
    // Keeps only the paths of the notes, so the extracted files are ignored here.
    std::erase_if(notes, [](const auto& item) { return item.first.find(".vandrel") == std::string::npos; });
    // With one namespace the note sits in out/.vandrel; with several, each namespace directory has
    // its own, and a pruned file appears only where some entry is pruned, listing one 8-digit hex
    // id per line.
    EXPECT_EQ(notes, c.notes);
  }

  // One root reused over several runs, to see what a later unpack leaves of an earlier one's
  // notes.
  testing::TempDir root;
  PlainFileMaker files;
  for (const std::uint8_t flags : {kPruned, std::uint8_t{0}}) {
    testing::write_file(root / "a.vra", testing::crafted_vra({{"eor/portal", 1, 1, "a", flags}}));
    auto archive = Archive::open(root / "a.vra");
    ASSERT_TRUE(archive);
    ASSERT_TRUE(unpack(*archive, {.dir = root / "out"}, files));
  }
  // The first run wrote a pruned list; the second, with nothing pruned, must remove it rather than
  // leave it stale.
  EXPECT_FALSE(fs::exists(root / "out/.vandrel/pruned"));
  // Several namespaces unpacked over one: the target's own note goes, so the
  // tree no longer reads as that one namespace.
  testing::write_file(root / "a.vra", testing::crafted_vra({{"eor/cell", 1, 1, "c"},
                                                            {"eor/portal", 1, 1, "p"}}));
  auto several = Archive::open(root / "a.vra");
  ASSERT_TRUE(several);
  ASSERT_TRUE(unpack(*several, {.dir = root / "out"}, files));
  EXPECT_FALSE(fs::exists(root / "out/.vandrel/namespace"));
  // Reading the notes of out still succeeds, but finds no namespace label.
  auto note = read_loose_note(root / "out");
  ASSERT_TRUE(note);
  EXPECT_FALSE(note->has_value());

  // A namespace whose directory would be the notes' own is refused.
  testing::write_file(root / "b.vra", testing::crafted_vra({{".vandrel", 1, 1, "a"}, {"eor/x", 1, 1, "b"}}));
  auto archive = Archive::open(root / "b.vra");
  ASSERT_TRUE(archive);
  auto refused = unpack(*archive, {.dir = root / "b"}, files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Refusing to unpack: namespace \".vandrel\" gives no usable directory name");
}

TEST(UnpackTest, PlainFilesRefuseToReplaceADirectory) {
  testing::TempDir root;
  testing::write_file(root / "a.vra", testing::crafted_vra({{"eor/portal", 1, 1, "x"}}));
  // A directory occupies the name the single entry's file would take.
  fs::create_directories(root / "out/00000001.1");
  auto archive = Archive::open(root / "a.vra");
  ASSERT_TRUE(archive);
  PlainFileMaker files;
  auto result = unpack(*archive, {.dir = root / "out", .sync = false}, files);
  ASSERT_FALSE(result);
  // Unlike the refusals in the table, this failure comes from the file system and is of kind Io.
  EXPECT_EQ(result.error().kind(), DatErrorKind::Io);
  // The directory stays as it was and nothing else is written into out.
  EXPECT_EQ(tree_of(root / "out"), (Tree{{"00000001.1", "/"}}));
}

}  // namespace
}  // namespace vandrel::dat
