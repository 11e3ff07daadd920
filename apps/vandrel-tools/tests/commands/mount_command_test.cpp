// mount and umount over the sample archives: every view of the mounted tree
// read with ordinary tools and compared with what the other commands write.
// Skipped where the machine has no /dev/fuse.

#include <tuple>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"
#include "vandrel/testing/vra_builder.hpp"

// Declared here so that posix_spawn can hand the test's own environment to the daemon it starts.
extern char** environ;

namespace vandrel::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;

// Whether a file system of this program is mounted on the directory.
bool mounted_on(const fs::path& dir) {
  // Each line of the mount table gives source, target and type first; the options and counters
  // after them are read into rest and not looked at.
  std::ifstream mounts("/proc/self/mounts");
  std::string source, target, type, rest;
  // The loop ends at end of file or on a line it cannot read. The target is compared as a literal
  // string, so dir must be spelled as the table records it: an absolute path with no trailing
  // slash.
  while (mounts >> source >> target >> type && std::getline(mounts, rest)) {
    // FUSE mounts appear with the type fuse.<subtype>, so only mounts made by this program match.
    if (type == "fuse.dravik" && target == dir.string()) return true;
  }
  return false;
}

// Each test gets a temporary directory holding the sample archives. Every mount point the test
// makes is recorded in points_ so that TearDown can undo it.
class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both read and write access to the device are needed. Without them the test is skipped rather
    // than failed.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "/dev/fuse is missing or not usable here: the mount tests need FUSE";
    }
    // Writes the sample archives (portal.dat, cell.dat and others) into the directory. Every test
    // below reads them, so a failure here stops the test.
    ASSERT_EQ(testing::run_process({DRAVIK_MAKE_SAMPLES, dir_.path().string()}).status, 0);
  }
  // Never leaves a mount behind, whatever failed.
  void TearDown() override {
    // Only points that are still mounted are touched. The lazy umount detaches a mount even while
    // it is busy, so the temporary directory can be removed afterwards.
    for (const auto& point : points_) {
      if (mounted_on(point)) testing::run_process({"/bin/umount", "-l", point.string()});
    }
  }
  // Runs the program under test with the test directory as working directory, so archive names can
  // be given relative to it.
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, {}, dir_.path());
  }
  // A shell line run in the test directory.
  testing::RunResult sh(const std::string& line) {
    return testing::run_process({"/bin/sh", "-c", line}, {}, dir_.path());
  }
  // Mounts in the background; the directory answers once this returns.
  fs::path mount(const std::string& archive, std::vector<std::string> extra = {}) {
    // Points are named mnt0, mnt1 and so on by how many came before. The first test opens mnt0 and
    // mnt1 by these names.
    const fs::path point = dir_ / fmt::format("mnt{}", points_.size());
    fs::create_directory(point);
    // Recorded before the mount runs, so TearDown still cleans up if the mount fails partway.
    points_.push_back(point);
    std::vector<std::string> args = {"mount", archive, point.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Without -f the mount command returns once the daemon has gone to the background. Both of its
    // output streams must stay empty.
    const auto result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_TRUE(mounted_on(point));
    return point;
  }
  void unmount(const fs::path& point) {
    const auto result = run({"umount", point.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(mounted_on(point));
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  // Splits on '\n'. A final newline adds no empty element, but an empty line in the middle is
  // kept, such as the blank line ls prints between directories.
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  testing::TempDir dir_;
  std::vector<fs::path> points_;
};

TEST_F(MountTest, EveryViewMatchesTheCommandsThatWriteIt) {
  // both.vra holds the portal and cell datasets in one archive, under the namespaces eor/portal
  // and eor/cell.
  ASSERT_EQ(run({"convert", "-c", "portal.dat", "cell.dat", "-o", "both.vra"}).status, 0);
  struct Case {
    std::string archive, label, unpacked;
  };
  // A DAT, and a VRA of two namespaces, which unpack writes into one
  // directory per namespace.
  for (const Case& c : {Case{"portal.dat", "eor/portal", "up-portal"},
                        Case{"cell.dat", "eor/cell", "up-cell"},
                        Case{"both.vra", "eor/portal", "up-both/eor_portal"},
                        Case{"both.vra", "eor/cell", "up-both/eor_cell"}}) {
    SCOPED_TRACE(c.archive + " " + c.label);
    // Each case mounts again, giving mnt0 for portal.dat, mnt1 for cell.dat and mnt2 and mnt3 for
    // both.vra. All of them stay mounted until TearDown.
    const fs::path top = mount(c.archive) / c.label;
    // The part before the first '/' names the unpack directory. Both VRA cases share up-both, so
    // it is unpacked only once; without a slash, find gives npos and substr keeps the whole name.
    const std::string target = c.unpacked.substr(0, c.unpacked.find('/'));
    if (!fs::exists(dir_ / target)) {
      ASSERT_EQ(run({"unpack", c.archive, target}).status, 0);
    }
    // raw/ must match the unpacked tree file for file. Names .vandrel are left out of the
    // comparison on both sides.
    const auto diff = sh(fmt::format("diff -r -x .vandrel {} {}", c.unpacked, (top / "raw").string()));
    EXPECT_EQ(diff.status, 0) << diff.out;
    // Each link in by-type/ leads to its raw file.
    const auto links = sh(fmt::format("cd {}/by-type && for f in */*; do cmp \"$f\" ../raw/\"${{f#*/}}\" || exit 1; done",
                                      top.string()));
    EXPECT_EQ(links.status, 0) << links.out << links.err;
  }

  // mnt0 is the portal.dat mount from the first case above, still mounted.
  const fs::path portal = dir_ / "mnt0/eor/portal";
  for (const auto& [id, name] : {std::pair{"0x06000001", "06000001.jpg"},
                                 std::pair{"0x06000002", "06000002.bin"},
                                 std::pair{"0x0A000001", "0A000001.wav"}}) {
    // extract writes one file in its native form. The file of the same name under native/ must
    // hold the same bytes.
    ASSERT_EQ(run({"extract", "portal.dat", id, "-o", name}).status, 0);
    EXPECT_EQ(read_file(portal / "native" / name), read_file(dir_ / name)) << name;
  }
  // Both sides are parsed, so key order and spacing may differ. The weenie file below, in
  // contrast, must equal the command's output byte for byte.
  EXPECT_EQ(json::parse(read_file(portal / "records/spells.json")),
            json::parse(run({"spell-export", "portal.dat"}).out));
  EXPECT_EQ(read_file(portal / "records/weenies/1/1235.json"),
            run({"weenie", "portal.dat", "--wcid", "1235", "--json"}).out);
  // A class in two tables: the later table's weenie.
  const json sword = json::parse(read_file(portal / "records/weenies/1/1234.json"));
  // The record names the table it was read from, here the later of the two tables.
  EXPECT_EQ(sword["file_id"], "0x0E000004");
  EXPECT_EQ(sword["name"], "Rusty Sword");
  // Weenies by thousands of their class.
  EXPECT_EQ(lines(sh(fmt::format("ls {}/records/weenies", portal.string())).out),
            (std::vector<std::string>{"1"}));  // the lone weenie record is no table, as in dump
  EXPECT_EQ(lines(sh(fmt::format("ls {}/records/weenies/1", portal.string())).out),
            (std::vector<std::string>{"1234.json", "1235.json", "1236.json"}));
  // One file of JSON lines per table, as dump gives them.
  for (const char* table : {"weenies", "weenie_string", "spells", "entries"}) {
    // Each table file must equal dump's output for that table exactly, including line order.
    EXPECT_EQ(read_file(portal / fmt::format("records/{}.jsonl", table)),
              run({"dump", "--table", table, "portal.dat"}).out) << table;
  }
  // Cell tables come from mnt1, the cell.dat mount.
  EXPECT_EQ(read_file(dir_ / "mnt1/eor/cell/records/objects.jsonl"),
            run({"dump", "--table", "objects", "cell.dat"}).out);

  const fs::path cell = dir_ / "mnt1/eor/cell";
  // Lists only the three entries whose ids begin with A9B4, with their type suffixes.
  EXPECT_EQ(lines(sh(fmt::format("ls {}/by-landblock/A9B4", cell.string())).out),
            (std::vector<std::string>{"A9B40100.FD", "A9B4FFFE.FF", "A9B4FFFF.FE"}));
  for (const char* landblock : {"A9B4", "A9B5"}) {
    const json block = json::parse(read_file(cell / fmt::format("records/landblocks/{}.json", landblock)));
    EXPECT_EQ(block["landblock"], fmt::format("0x{}", landblock));
    EXPECT_EQ(block["id"], fmt::format("0x{}FFFF", landblock));
    EXPECT_EQ(block["heights"].size(), 81u);
    json objects = json::array();
    // landblock prints one JSON object per line. These are gathered into an array so they can be
    // compared with the record's objects field.
    for (const auto& line :
         lines(run({"landblock", "--objects-jsonl", "cell.dat", fmt::format("0x{}FFFF", landblock)}).out)) {
      objects.push_back(json::parse(line));
    }
    EXPECT_EQ(block["objects"], objects) << landblock;
  }
  // Sizes in stat are those of the bytes read, before and after reading.
  const auto sizes = sh(fmt::format(
      "cd {} && for f in raw/* native/* records/*.json records/*.jsonl records/weenies/*/*; do "
      "[ \"$(stat -c %s \"$f\")\" = \"$(cat \"$f\" | wc -c)\" ] || echo \"$f\"; done", portal.string()));
  // The loop above echoes any file whose stat size differs from the count of bytes cat reads from
  // it. Empty output means every size matched.
  EXPECT_EQ(sizes.out, "");
}

TEST_F(MountTest, CopyTarAndFindWalkTheMount) {
  const fs::path point = mount("portal.dat");
  // The copy dereferences nothing by default, so links are copied as links.
  ASSERT_EQ(sh(fmt::format("cp -r {} copy", point.string())).status, 0);
  // --no-dereference makes diff compare the links themselves rather than their targets.
  const auto diff = sh(fmt::format("diff -r --no-dereference copy {}", point.string()));
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  // A round trip through tar must give back a tree equal to the mount.
  const auto tar = sh(fmt::format("tar -cf all.tar -C {} . && mkdir t && tar -xf all.tar -C t && diff -r t {}",
                                  point.string(), point.string()));
  EXPECT_EQ(tar.status, 0) << tar.out << tar.err;
  // 10 raw, 3 native, spells, 3 weenies and 13 tables; 10 links.
  EXPECT_EQ(sh(fmt::format("find {} -type f | wc -l", point.string())).out, "30\n");
  EXPECT_EQ(sh(fmt::format("find {} -type l | wc -l", point.string())).out, "10\n");
}

TEST_F(MountTest, ALargeDirectoryListsEveryName) {
  auto big = testing::DatBuilder::portal();
  std::vector<std::string> expected;
  // Ids are spaced by 3, from 0x06000000 up to 0x06000000 + 39999 × 3 = 0x0601D4BD, each named
  // with eight uppercase hex digits and the suffix .6.
  for (std::uint32_t k = 0; k < 40000; ++k) {
    const std::uint32_t id = 0x06000000 + k * 3;
    big.add(id, "x");
    expected.push_back(fmt::format("{:08X}.6", id));
  }
  big.write(path("big.dat"));
  const fs::path point = mount("big.dat");
  // Read in many requests, in the order of the ids.
  EXPECT_EQ(lines(sh(fmt::format("ls -f {}/eor/portal/raw | grep -v '^\\.'", point.string())).out), expected);
  // 40002 is the 40000 files plus . and .., which ls -f keeps here.
  EXPECT_EQ(sh(fmt::format("ls -f '{}/eor/portal/by-type/Texture (DDS_JPG)' | wc -l", point.string())).out,
            "40002\n");
}

TEST_F(MountTest, AnIndexOutOfOrderIsServedByIdOnceEach) {
  // Namespace x out of id order, with an id stored twice.
  testing::write_file(dir_ / "mixed.vra", testing::crafted_vra({{"x", 0x06000002, 6, "two"},
                                                               {"x", 0x06000001, 6, "one"},
                                                               {"x", 0x06000002, 6, "again"},
                                                               {"y", 0x06000001, 6, "other"}}));
  const fs::path x = mount("mixed.vra") / "x";
  // ls sorts its arguments, so by-type comes before raw, each with a header line and a blank line
  // between. Each directory lists an id once, even though 06000002 is stored twice.
  EXPECT_EQ(lines(sh(fmt::format("ls {}/raw {}/by-type/*", x.string(), x.string())).out),
            (std::vector<std::string>{fmt::format("{}/by-type/Texture (DDS_JPG):", x.string()),
                                      "06000001.6", "06000002.6", "", fmt::format("{}/raw:", x.string()),
                                      "06000001.6", "06000002.6"}));
  // The first of the two entries of an id.
  EXPECT_EQ(read_file(x / "raw/06000002.6"), "two");
  EXPECT_EQ(read_file(x / "by-type/Texture (DDS_JPG)/06000001.6"), "one");
  // The namespace y keeps its own 06000001, apart from x's. The ../ climbs from x to the mount's
  // root.
  EXPECT_EQ(read_file(x / "../y/raw/06000001.6"), "other");
}

TEST_F(MountTest, ADamagedEntryReadsAsAnIoErrorNamedOnce) {
  // Eight bytes of the compressed record 0E000002 overwritten.
  ASSERT_EQ(sh("cp portal.dat damaged.dat && printf '\\377\\377\\377\\377\\377\\377\\377\\377' | "
               "dd of=damaged.dat bs=1 seek=5128 conv=notrunc status=none").status, 0);
  // A separate point is made by hand, but it is recorded in points_ so TearDown still unmounts it.
  const fs::path point = dir_ / "fg";
  fs::create_directory(point);
  points_.push_back(point);
  const std::string err_path = path("fg.err");
  // -f keeps the daemon in the foreground. Spawning it directly gives the test its pid to signal
  // and wait on, and lets its standard error go to a file.
  const std::vector<std::string> args = {DRAVIK_BINARY, "mount", "-f", path("damaged.dat"), point.string()};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File descriptor 2 of the child is opened on fg.err, created or emptied, so every warning lands
  // there.
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be the binary's full path.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Polls for up to 500 × 10 ms, or five seconds, until the mount appears.
  for (int i = 0; i < 500 && !mounted_on(point); ++i) ::usleep(10000);
  ASSERT_TRUE(mounted_on(point));

  const std::string raw = (point / "eor/portal/raw").string();
  // The entry is read twice. Both reads fail, yet the log checked at the end holds one warning, so
  // a repeated failure is not logged again.
  for (int i = 0; i < 2; ++i) {
    const auto read = sh(fmt::format("cat {}/0E000002.E", raw));
    EXPECT_NE(read.status, 0);
    EXPECT_NE(read.err.find("Input/output error"), std::string::npos) << read.err;
  }
  // Everything else still reads.
  EXPECT_EQ(sh(fmt::format("cat {}/0E000003.E {}/06000001.6 > /dev/null", raw, raw)).status, 0);

  ::kill(pid, SIGTERM);
  int status = 0;
  // After SIGTERM the daemon must exit with status 0 and take its mount with it.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(mounted_on(point));
  // The whole of standard error must be exactly this one warning line.
  EXPECT_EQ(read_file(err_path),
            "Warning: damaged.dat: eor/portal/raw/0E000002.E: Corruption detected: Decompressed size mismatch "
            "for 0x0E000002: expected 3016, got 0\n");
}

TEST_F(MountTest, OptionsReachTheMountAndAMountPointInUseIsRefused) {
  // Options can come in several -o groups. With umask 027 and no write bits to begin with,
  // directories become r-xr-x--- and files r--r-----.
  const fs::path point = mount("portal.dat", {"-o", "allow_other,umask=027", "-o", "uid=1234,gid=99"});
  // The spaces around the path match it as a whole field of the mount line.
  const auto options = sh(fmt::format("grep -F ' {} ' /proc/self/mounts", point.string()));
  EXPECT_NE(options.out.find("allow_other"), std::string::npos) << options.out;
  EXPECT_EQ(sh(fmt::format("stat -c '%u %g %A' {0}/eor {0}/eor/portal/raw/06000001.6", point.string())).out,
            "1234 99 dr-xr-x---\n1234 99 -r--r-----\n");
  // A second mount on a point that is already in use fails with status 1 and this message.
  const auto again = run({"mount", "cell.dat", point.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, fmt::format("Error: mount point \"{}\" is already a mount point\n", point.string()));
}

// The daemon's peak resident memory in KiB, found by its mount point.
long daemon_peak_kib(const fs::path& point) {
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string pid = process.path().filename().string();
    // Skips /proc entries that are not process ids, such as self.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(process.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Arguments in cmdline are separated by NULs. Turning them into spaces lets " mount " match
    // the subcommand as a whole argument, and the last argument ends with a space too.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(" mount ") == std::string::npos || cmdline.find(point.string()) == std::string::npos) continue;
    std::ifstream status(process.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // VmHWM is the peak resident set in kB. stol skips the spaces after the colon and stops at "
      // kB"; if no process matches, -1 is returned.
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
  }
  return -1;
}

TEST_F(MountTest, MemoryStaysWithinTheCacheWhateverEntriesDeclare) {
  // Eight weenie tables declaring 4 GiB each, and an entry of 256 MiB.
  std::vector<testing::CraftedEntry> entries;
  // A frame whose declared size is 0xFFFFFFFF bytes, shared by all eight tables.
  const std::string bomb = testing::rle_zstd_frame(0xFFFFFFFF);
  // Flag 1 is the value the pack tests see on compressed entries. The last field gives the size
  // each entry declares.
  for (std::uint32_t k = 1; k <= 8; ++k) entries.push_back({"eor/portal", 0x0E000000 + k, 0x0E, bomb, 1, 0xFFFFFFFF});
  entries.push_back({"eor/portal", 0x10000001, 0x10, testing::rle_zstd_frame(256u << 20), 1, 256u << 20});
  testing::write_file(dir_ / "bomb.vra", testing::crafted_vra(entries));
  // The cache is limited to 16 MiB, the figure used in the memory bound at the end.
  const fs::path point = mount("bomb.vra", {"--cache-mb", "16"});
  const fs::path top = point / "eor/portal";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sh(fmt::format("ls -lR {} | wc -l", top.string())).status, 0);
  // A listing with sizes must finish within a second, so it cannot wait on inflating the tables
  // that declare 4 GiB.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const auto read = sh(fmt::format(
      "for i in 1 2 3 4 5 6 7 8; do cat {}/raw/10000001.10 | wc -c & done; wait", top.string()));
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "268435456\n";
  EXPECT_EQ(read.out, eight);
  // tr deletes every 'z', so a count of 0 means the first million bytes read are all 'z'.
  EXPECT_EQ(sh(fmt::format("head -c 1000000 {}/raw/0E000001.E | tr -d z | wc -c", top.string())).out, "0\n");
  const long peak = daemon_peak_kib(point);
  EXPECT_GT(peak, 0);
  // (16 + 64) << 10 = 81920 KiB: the 16 MiB cache plus 64 MiB for everything else.
  EXPECT_LT(peak, (16 + 64) << 10);
}

TEST_F(MountTest, UnmountLeavesNothingBehind) {
  // A 1 MiB cache is enough for the single read below.
  const fs::path point = mount("cell.dat", {"--cache-mb", "1"});
  ASSERT_EQ(sh(fmt::format("cat {}/eor/cell/records/landblocks/A9B4.json > /dev/null", point.string())).status, 0);
  unmount(point);
  // Once unmounted, the point shows the empty directory underneath it.
  EXPECT_TRUE(fs::is_empty(point));
  // The server ends with the mount: soon no process has the archive open.
  EXPECT_EQ(sh(fmt::format("for i in $(seq 100); do "
                           "for p in /proc/[0-9]*; do ls -l $p/fd 2>/dev/null; done | "
                           "grep -qF '{}' || exit 0; sleep 0.05; done; exit 1",
                           path("cell.dat"))).status, 0);
  // A second umount of the same point is refused with status 1, since nothing is mounted there
  // now.
  const auto again = run({"umount", point.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, fmt::format("Error: \"{}\" is not a mounted archive\n", point.string()));
}

TEST_F(MountTest, RefusalsAreReportedAsErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  testing::write_file(dir_ / "file", "x");
  // nested.vra puts one label inside the other's directory. same.vra uses "a/." and "a/..", which
  // the expected message shows both land on the directory a/_.
  for (const auto& [name, first, second] :
       {std::tuple{"nested.vra", "eor/x", "eor/x/raw"}, std::tuple{"same.vra", "a/.", "a/.."}}) {
    dat::VraWriter writer;
    // The writer accepts the same id in two namespaces, so only mount refuses these archives.
    ASSERT_TRUE(writer.add(first, 0x06000001, 6, testing::byte_vector("one")));
    ASSERT_TRUE(writer.add(second, 0x06000001, 6, testing::byte_vector("two")));
    ASSERT_TRUE(std::move(writer).write(dir_ / name));
  }
  for (const Case& c : {
           Case{{"mount", "missing.dat", "."},
                "Error: Failed to open file at missing.dat: No such file or directory (os error 2)\n\n"
                "Caused by:\n    No such file or directory (os error 2)\n"},
           Case{{"mount", "portal.dat", "file"}, "Error: mount point \"file\" is not a directory\n"},
           Case{{"mount", "portal.dat", ""}, "Error: mount point \"\" is not a directory\n"},
           Case{{"mount", "portal.dat", "nope"}, "Error: mount point \"nope\" is not a directory\n"},
           Case{{"mount", "portal.dat", ".", "-o", "uid=me"},
                "Error: The mount option uid takes a number, not \"me\"\n"},
           Case{{"umount", "."}, "Error: \".\" is not a mounted archive\n"},
           // Labels are the archive's: none may hide another namespace's files.
           Case{{"mount", "nested.vra", "."},
                "Error: Refusing to mount: namespace \"eor/x/raw\" lies inside the directory of "
                "namespace \"eor/x\"\n"},
           Case{{"mount", "same.vra", "."},
                "Error: Refusing to mount: the directory \"a/_\" of namespace \"a/..\" is already "
                "another namespace's\n"},
       }) {
    // Every refusal must exit with status 1 and print exactly the expected standard error.
    const auto result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace vandrel::tools
