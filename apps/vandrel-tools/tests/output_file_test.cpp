// The output writer, through the commands that write files and directly:
// what each kind of target gets, what failures and signals leave behind.

#include "io/output_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vandrel/testing/dat_builder.hpp"
#include "vandrel/testing/process.hpp"

namespace vandrel::tools {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The one entry in each test's archive and pack input. At 17 bytes it is too short for a texture
// header, which the extract case reports.
const std::string kEntry = "the entry's bytes";

// lstat is used so that a symbolic link reports its own mode, not its target's. A failing call is
// recorded against the test with the path.
mode_t mode_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// The mask can only be read by setting it, so it is set to 0 and put straight back. A new file of
// 0666 under a mask of 022 ends up 0644.
mode_t umask_now() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // A new directory holding the archive portal.dat and the pack input in/.
  void fresh() {
    // Replacing the pointer drops the previous directory object, so each table case starts from
    // its own fresh portal.dat and in/.
    dir_ = std::make_unique<testing::TempDir>();
    testing::DatBuilder::portal().add(0x06000001, kEntry).write(dir() / "portal.dat");
    ::mkdir((dir() / "in").c_str(), 0777);
    write_file(dir() / "in" / "0600127D.6", kEntry);
  }
  const fs::path& dir() const { return dir_->path(); }
  // The binary becomes argv[0]; the child runs with no standard input and the test directory as
  // its working directory.
  testing::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return testing::run_process(args, {}, dir());
  }
  testing::RunResult run_limited(const std::string& limit, const std::vector<std::string>& args) {
    // Inside sh -c the word after the script is $0 and the rest are "$@". The limit is applied in
    // the shell, and exec then replaces the shell with the binary, which inherits the limit.
    std::vector<std::string> argv{"/bin/sh", "-c", limit + "; exec \"$0\" \"$@\"", DRAVIK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_process(argv, {}, dir());
  }
  // Every name in the test's directory: a temporary file left over shows here.
  std::set<std::string> names() const {
    std::set<std::string> out;
    // Only top-level entries are listed. A temporary file placed next to a target in a
    // subdirectory is checked separately, as in the symlink case.
    for (const auto& e : fs::directory_iterator(dir())) out.insert(e.path().filename());
    return out;
  }
  std::set<std::string> names_with(std::initializer_list<std::string> more) const {
    // The two names fresh() always creates, so callers list only the extra names they expect.
    std::set<std::string> out{"portal.dat", "in"};
    out.insert(more.begin(), more.end());
    return out;
  }
  std::unique_ptr<testing::TempDir> dir_;
};

std::string exported(const std::string& output) {
  // The line export prints on success, with the output path exactly as it was given.
  return fmt::format("Exported 06000001 to \"{}\"\n", output);
}

TEST_F(OutputFileTest, EachKindOfTarget) {
  // Permission bits do not stop root, so the read-only case expects success when the effective uid
  // is 0.
  const bool root = ::geteuid() == 0;
  // In each case, check may be null, and left is the complete set of top-level names expected
  // afterwards, so a temporary file left behind fails the case.
  const struct Case {
    const char* label;
    std::function<void(const fs::path&)> setup;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::function<void(const fs::path&)> check;
    std::set<std::string> left;
  } cases[] = {
      {"absent", [](const fs::path&) {}, {"export", "portal.dat", "0x06000001", "-o", "out.bin"}, 0,
       exported("out.bin"), "",
       [](const fs::path& d) {
         EXPECT_EQ(read_file(d / "out.bin"), kEntry);
         // A file created from nothing gets 0666 minus the current umask.
         EXPECT_EQ(mode_of(d / "out.bin") & 07777, 0666 & ~umask_now());
       },
       names_with({"out.bin"})},
      {"regular, its mode kept",
       [](const fs::path& d) {
         // The old contents are longer than the entry, so a write that did not truncate would
         // leave an old tail and fail the comparison.
         write_file(d / "out.bin", "old bytes, longer than the new ones");
         ::chmod((d / "out.bin").c_str(), 0604);
       },
       {"export", "portal.dat", "0x06000001", "-o", "out.bin"}, 0, exported("out.bin"), "",
       [](const fs::path& d) {
         EXPECT_EQ(read_file(d / "out.bin"), kEntry);
         // An existing file keeps its mode 0604 instead of getting the default for a new file.
         EXPECT_EQ(mode_of(d / "out.bin") & 07777, 0604u);
       },
       names_with({"out.bin"})},
      // Root may write a file of mode 0444: the refusal is only checked for others.
      {"read-only",
       [](const fs::path& d) {
         write_file(d / "out.bin", "old");
         ::chmod((d / "out.bin").c_str(), 0444);
       },
       {"export", "portal.dat", "0x06000001", "-o", "out.bin"}, root ? 0 : 1,
       root ? exported("out.bin") : "", root ? "" : "Error: Permission denied (os error 13)\n",
       [root](const fs::path& d) {
         // Without root, the refusal is EACCES and the old bytes stay; with root, the entry is
         // written and the mode stays 0444.
         EXPECT_EQ(read_file(d / "out.bin"), root ? kEntry : "old");
         EXPECT_EQ(mode_of(d / "out.bin") & 07777, 0444u);
       },
       names_with({"out.bin"})},
      {"a directory, refused even for root",
       [](const fs::path& d) { ::mkdir((d / "out.bin").c_str(), 0777); },
       {"export", "portal.dat", "0x06000001", "-o", "out.bin"}, 1, "",
       "Error: Is a directory (os error 21)\n",
       [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d / "out.bin")); },
       names_with({"out.bin"})},
      {"symbolic link to a file in another directory",
       [](const fs::path& d) {
         ::mkdir((d / "sub").c_str(), 0777);
         write_file(d / "sub" / "target", "old");
         // The link text is relative, so it resolves against the link's own directory to
         // sub/target.
         fs::create_symlink("sub/target", d / "link");
       },
       {"export", "portal.dat", "0x06000001", "-o", "link"}, 0, exported("link"), "",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(read_file(d / "sub" / "target"), kEntry);
         // Only "target" remains in sub: whatever the writer created beside the real file is gone,
         // and the link itself is not replaced.
         EXPECT_EQ(std::set<std::string>{"target"},
                   std::set<std::string>{fs::directory_iterator(d / "sub")->path().filename()});
       },
       names_with({"link", "sub"})},
      {"dangling symbolic link", [](const fs::path& d) { fs::create_symlink("made", d / "link"); },
       {"extract", "portal.dat", "0x06000001", "-o", "link"}, 0,
       "Texture 06000001 is too short for a texture header (17 bytes), exporting as .bin\n", "",
       [](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         // A link to a missing name creates the file at the link's target, here d/made, and the
         // link stays a link.
         EXPECT_EQ(read_file(d / "made"), kEntry);
       },
       names_with({"link", "made"})},
      {"character device", [](const fs::path&) {},
       {"export", "portal.dat", "0x06000001", "-o", "/dev/null"}, 0, exported("/dev/null"), "",
       [](const fs::path&) { EXPECT_TRUE(S_ISCHR(mode_of("/dev/null"))); }, names_with({})},
      {"character device that fails", [](const fs::path&) {},
       {"export", "portal.dat", "0x06000001", "-o", "/dev/full"}, 1, "",
       "Error: No space left on device (os error 28)\n",
       [](const fs::path&) { EXPECT_TRUE(S_ISCHR(mode_of("/dev/full"))); }, names_with({})},
      {"the archive being read", [](const fs::path&) {},
       {"export", "portal.dat", "0x06000001", "-o", "./portal.dat"}, 1, "",
       "Error: Refusing to overwrite the archive being read: \"./portal.dat\"\n",
       [](const fs::path& d) {
         // The archive is compared with a freshly built identical image to show that not a byte of
         // it changed.
         EXPECT_EQ(read_file(d / "portal.dat"),
                   testing::DatBuilder::portal().add(0x06000001, kEntry).build().image);
       },
       names_with({})},
      {"vra-pack over a file", [](const fs::path& d) { write_file(d / "out.vra", "old"); },
       {"vra-pack", "in", "out.vra"}, 0,
       "Packing files from \"in\" into \"out.vra\"\nSuccessfully packed 1 files into \"out.vra\"\n",
       "", [](const fs::path& d) { EXPECT_EQ(read_file(d / "out.vra").substr(0, 4), std::string("VRA\0", 4)); },
       names_with({"out.vra"})},
      {"vra-pack to a .dat path", [](const fs::path& d) { write_file(d / "x.DaT", "old"); },
       {"vra-pack", "in", "x.DaT"}, 1, "",
       "Error: Refusing to write a VRA archive to \"x.DaT\": a .dat path is opened as a DAT "
       "archive\n",
       [](const fs::path& d) { EXPECT_EQ(read_file(d / "x.DaT"), "old"); },
       names_with({"x.DaT"})},
      {"vra-pack into a missing directory", [](const fs::path&) {},
       {"vra-pack", "in", "no/out.vra"}, 1,
       "Packing files from \"in\" into \"no/out.vra\"\n",
       "Error: Failed to write VRA file\n\nCaused by:\n    0: IO error: No such file or directory (os "
       "error 2)\n    1: No such file or directory (os error 2)\n",
       nullptr, names_with({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a new directory so the files one case sets up cannot reach the next.
    fresh();
    c.setup(dir());
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The final case has no check, only the status, the output and the names.
    if (c.check) c.check(dir());
    EXPECT_EQ(names(), c.left);
  }
}

TEST_F(OutputFileTest, FifoIsWrittenStraightInto) {
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0666), 0);
  std::string got;
  // Opening a FIFO for writing blocks until a reader opens it, so the reader runs on its own
  // thread first. It sees end of file when the command closes its end.
  std::thread reader([&] { got = read_file(dir() / "pipe"); });
  auto r = run({"export", "portal.dat", "0x06000001", "-o", "pipe"});
  // Should the run fail before opening the pipe, the reader still ends.
  if (r.status != 0) write_file(dir() / "pipe", "");
  reader.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, exported("pipe"));
  EXPECT_EQ(got, kEntry);
  // The pipe is still a FIFO, so the output went into it rather than into a file renamed over it.
  EXPECT_TRUE(S_ISFIFO(mode_of(dir() / "pipe")));
  EXPECT_EQ(names(), names_with({"pipe"}));
}

TEST_F(OutputFileTest, WrittenBehindOutputKeepsEveryByte) {
  // Past two write-back steps, in pieces that do not fall on a step.
  std::string piece(3 << 20, '\0');
  // Each byte depends on its position and shifts every 4099 bytes, so a run placed at the wrong
  // offset or written twice changes the bytes.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + i / 4099);
  // Integer division plus one is always more than the exact quotient, so pieces × 3 MiB always
  // exceeds two write-back steps, and 3 MiB pieces do not have to line up with a step.
  const std::size_t pieces = 2 * kWriteBehindStep / piece.size() + 1;
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0666), 0);
  for (const char* name : {"new.bin", "pipe"}) {
    SCOPED_TRACE(name);
    std::string got;
    std::thread reader([&] {
      // Only the FIFO needs a reader while writing; for new.bin the thread ends at once and the
      // file is read after commit.
      if (std::string_view(name) == "pipe") got = read_file(dir() / name);
    });
    {
      // The writer lives inside this block so it is destroyed before join; for the FIFO, that
      // closes the write end and lets the reader reach end of file.
      auto out = OutputFile::open(dir() / name);
      ASSERT_TRUE(out.has_value());
      for (std::size_t i = 0; i < pieces; ++i) {
        ASSERT_TRUE(out->write(std::as_bytes(std::span(piece))).has_value());
      }
      ASSERT_TRUE(out->commit().has_value());
    }
    reader.join();
    if (got.empty()) got = read_file(dir() / name);
    ASSERT_EQ(got.size(), pieces * piece.size());
    for (std::size_t i = 0; i < pieces; ++i) {
      // Each piece is compared separately so a failure names the index of the first piece that
      // differs.
      ASSERT_EQ(std::string_view(got).substr(i * piece.size(), piece.size()), piece) << i;
    }
  }
  {  // Dropped uncommitted while runs are being written back: nothing stays.
    auto out = OutputFile::open(dir() / "dropped.bin");
    ASSERT_TRUE(out.has_value());
    for (std::size_t i = 0; i < pieces; ++i) {
      ASSERT_TRUE(out->write(std::as_bytes(std::span(piece))).has_value());
    }
  }
  // dropped.bin and any temporary file are gone, even though writing back had started before the
  // object was dropped.
  EXPECT_EQ(names(), names_with({"new.bin", "pipe"}));
}

TEST_F(OutputFileTest, FileSizeLimitPartWayLeavesTheTargetAsItWas) {
  // 1 block of 512 bytes: the write fails part-way; SIGXFSZ must not end the run.
  testing::DatBuilder::portal().add(0x06000001, std::string(5000, 'x')).write(dir() / "portal.dat");
  write_file(dir() / "out.bin", "old");
  write_file(dir() / "in" / "0600127D.6", std::string(5000, 'y'));
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    const char* output;
  } cases[] = {
      {{"export", "portal.dat", "0x06000001", "-o", "out.bin"}, "", "Error: File too large (os error 27)\n",
       "out.bin"},
      {{"vra-pack", "in", "out.bin"},
       "Packing files from \"in\" into \"out.bin\"\n",
       "Error: Failed to write VRA file\n\nCaused by:\n    0: IO error: File too large (os error 27)\n"
       "    1: File too large (os error 27)\n",
       "out.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // ulimit -f counts 512-byte blocks in sh, so 1 allows only 512 bytes. SIGXFSZ must not kill
    // the run, or the expected error text would never appear.
    auto r = run_limited("ulimit -f 1", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // A failed write part-way leaves the target's old bytes and no temporary file.
    EXPECT_EQ(read_file(dir() / c.output), "old");
    EXPECT_EQ(names(), names_with({"out.bin"}));
  }
}

TEST_F(OutputFileTest, SignalRemovesTheTemporaryFileAndEndsTheProcess) {
  write_file(dir() / "out.bin", "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The pipe is a handshake: the child writes one byte only after its temporary file exists and
    // holds data, so the signal is never sent too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      auto out = OutputFile::open(dir() / "out.bin");
      // Exit codes 3 and 4 separate an open or write failure from a failed handshake; either way
      // the parent sees a normal exit instead of WIFSIGNALED.
      if (!out || !out->write(std::as_bytes(std::span(kEntry)))) _exit(3);
      if (::write(ready[1], "x", 1) != 1) _exit(4);
      // The child waits here until the signal arrives.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Exactly one extra name while the child is alive: the temporary file for out.bin.
    EXPECT_EQ(names().size(), names_with({"out.bin"}).size() + 1);  // the temporary file
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // After cleanup the process still ends as if killed by that same signal, not by a normal exit.
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(read_file(dir() / "out.bin"), "old");
    EXPECT_EQ(names(), names_with({"out.bin"}));
  }
}

TEST_F(OutputFileTest, SignalRemovesEveryLiveTemporaryFile) {
  // More than fit in the registry's first block of slots, as a pipeline of
  // writers holds them.
  constexpr int kFiles = 300;
  // Files being replaced: a new file is written without a name, which
  // vanishes by itself.
  std::set<std::string> targets = names_with({});
  // Each target exists beforehand, so every writer makes a named temporary file; a brand-new
  // target would get one with no name.
  for (int i = 0; i < kFiles; ++i) {
    write_file(dir() / fmt::format("f{}", i), "old");
    targets.insert(fmt::format("f{}", i));
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    std::vector<OutputFile> outs;
    for (int i = 0; i < kFiles; ++i) {
      auto out = OutputFile::open(dir() / fmt::format("f{}", i), nullptr, Durability::deferred);
      if (!out) _exit(3);
      // Keeping every OutputFile in the vector holds all 300 temporary files alive at once.
      outs.push_back(std::move(*out));
    }
    if (::write(ready[1], "x", 1) != 1) _exit(4);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // One temporary file per target: 300 names more than the targets plus portal.dat and in.
  EXPECT_EQ(names().size(), targets.size() + kFiles);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  // A single SIGTERM removed all 300 temporary files and left the targets.
  EXPECT_EQ(names(), targets);
  EXPECT_EQ(read_file(dir() / "f7"), "old");
}

TEST_F(OutputFileTest, ANewFileHasNoNameUntilCommittedAndTakesTheNameIfItAppears) {
  for (const bool appears : {false, true}) {
    SCOPED_TRACE(appears);
    fs::remove(dir() / "new.bin");
    auto out = OutputFile::open(dir() / "new.bin", nullptr, Durability::deferred);
    ASSERT_TRUE(out);
    // The file is counted as temporary even though, as the next check shows, it has no name in the
    // directory.
    EXPECT_TRUE(out->is_temporary());
    ASSERT_TRUE(out->write(std::as_bytes(std::span(kEntry))));
    EXPECT_EQ(names(), names_with({}));
    // Another writer makes the name meanwhile: the committed file replaces it.
    if (appears) write_file(dir() / "new.bin", "theirs");
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(names(), names_with({"new.bin"}));
    EXPECT_EQ(read_file(dir() / "new.bin"), kEntry);
    if (!appears) continue;
    fs::remove(dir() / "new.bin");
    {
      // Opened with the default durability this time; dropping it uncommitted must still leave no
      // new.bin.
      auto dropped = OutputFile::open(dir() / "new.bin");
      ASSERT_TRUE(dropped);
      ASSERT_TRUE(dropped->write(std::as_bytes(std::span(kEntry))));
    }
    EXPECT_EQ(names(), names_with({}));
  }
}

TEST_F(OutputFileTest, UncommittedAndFailedOutputsLeaveNothing) {
  write_file(dir() / "out.bin", "old");
  {
    auto out = OutputFile::open(dir() / "out.bin");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write(std::as_bytes(std::span(kEntry))));
    EXPECT_TRUE(out->is_temporary());
    // The moved-to object goes out of scope at the end of the block without commit, and out.bin
    // keeps "old".
    OutputFile moved = std::move(*out);
  }
  EXPECT_EQ(read_file(dir() / "out.bin"), "old");
  EXPECT_EQ(names(), names_with({"out.bin"}));
  // write_output_file opens, writes and commits in one call, and leaves no extra name.
  ASSERT_TRUE(write_output_file(dir() / "out.bin", std::as_bytes(std::span(kEntry))));
  EXPECT_EQ(read_file(dir() / "out.bin"), kEntry);
  EXPECT_EQ(names(), names_with({"out.bin"}));
}

}  // namespace
}  // namespace vandrel::tools
