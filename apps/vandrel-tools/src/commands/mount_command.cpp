// mount and umount: an archive served as a read-only directory tree until it
// is unmounted.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "io/standard_output.hpp"
#include "support/ending_signals.hpp"
#include "support/text.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/mount/mount.hpp"

extern char** environ;

namespace vandrel::tools {
namespace {

// Serves until unmounted; an ending signal unmounts.
CommandResult serve(mount::Mount& mounted) {
  const sigset_t signals = block_ending_signals(/*hangup=*/true);
  decltype(mounted.run()) ran;
  run_until_signal(signals, [&] { ran = mounted.run(); }, [&] { mounted.stop(); });
  if (!ran) return std::unexpected(Report(ran.error()));
  return {};
}

// Whether the directory answers as the mounted file system.
bool answers(const std::string& mountpoint, dev_t below) {
  struct stat st {};
  return ::stat(mountpoint.c_str(), &st) == 0 && st.st_dev != below;
}

// The text of a /proc/self/mounts field, whose blanks and backslashes are
// written as octal escapes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Whether an archive is mounted on the directory by this program.
bool is_archive_mount(const std::string& directory) {
  std::ifstream mounts("/proc/self/mounts");
  std::string source, target, type, rest;
  while (mounts >> source >> target >> type && std::getline(mounts, rest)) {
    if (type == "fuse.dravik" && unescape_mount_field(target) == directory) return true;
  }
  return false;
}

// fusermount3 -u -q, its own messages left out; true when it succeeded.
bool run_fusermount(const std::string& directory) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"fusermount3", "-u", "-q", "--", directory.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "fusermount3", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

CommandResult run_mount(const Mount& args) {
  auto archive = dat::Archive::open(args.path);
  if (!archive) return std::unexpected(Report(archive.error()));
  std::error_code error;
  const Path mountpoint = std::filesystem::absolute(args.mountpoint, error);
  struct stat below {};
  ::stat(mountpoint.c_str(), &below);

  mount::MountOptions options;
  options.view.namespace_label = args.namespace_label;
  options.view.cache_bytes = std::uint64_t{args.cache_mb} << 20;
  options.fuse_options = args.options;
  if (args.foreground) {
    // From the file system's threads: one write per line, straight to the descriptor.
    options.view.notice = [](const std::string& text) {
      const std::string line = fmt::format("Warning: {}\n", text);
      (void)!::write(2, line.data(), line.size());
    };
  }
  auto mounted = mount::Mount::create(*archive, args.mountpoint, std::move(options));
  if (!mounted) return std::unexpected(Report(mounted.error()));
  if (args.foreground) return serve(**mounted);

  // In the background: the parent returns once the file system answers.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(Report(dat::IoError::from_errno(errno)));
  StandardOutput::get().flush();
  const pid_t child = ::fork();
  if (child < 0) {
    const int saved = errno;
    return std::unexpected(Report(dat::IoError::from_errno(saved)));
  }
  if (child > 0) {
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    // The child owns the mount now: this process ends without unmounting it
    // (it has printed nothing and holds no output file).
    if (got == 1) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::unexpected(
        Report(fmt::format("The file system on {} did not start", quote(mountpoint.native()))));
  }
  ::close(ready[0]);
  ::setsid();
  if (::chdir("/") != 0) {
    // Nothing depends on the working directory; it is left only so that it
    // is not kept busy.
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
  const int ready_fd = ready[1];
  std::thread probe([&] {
    // Blocks until the loop answers, or fails once the mount is gone.
    for (int tries = 0; tries < 600; ++tries) {
      if (answers(mountpoint.string(), below.st_dev)) {
        const char byte = 'R';
        (void)!::write(ready_fd, &byte, 1);
        break;
      }
      ::usleep(10000);
    }
    ::close(ready_fd);
  });
  auto served = serve(**mounted);
  probe.join();
  mounted->reset();
  ::_exit(served ? 0 : 1);
}

CommandResult run_umount(const Umount& args) {
  std::error_code error;
  const Path directory = std::filesystem::weakly_canonical(args.mountpoint, error);
  const std::string shown = quote(args.mountpoint.native());
  if (error || !is_archive_mount(directory.string())) {
    return std::unexpected(Report(fmt::format("{} is not a mounted archive", shown)));
  }
  if (::umount2(directory.c_str(), 0) == 0) return {};
  const int saved = errno;
  if (run_fusermount(directory.string())) return {};
  return std::unexpected(
      Report(fmt::format("Could not unmount {}: {}", shown, std::strerror(saved))));
}

}  // namespace vandrel::tools
