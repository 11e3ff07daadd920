#include "io/output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "vandrel/dat/io/io_error.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "vandrel/common/write_behind.hpp"

namespace vandrel::tools {
namespace {

using dat::IoError;
using Path = std::filesystem::path;

std::unexpected<Report> system_error(int code) {
  return std::unexpected(Report(IoError::from_errno(code)));
}

// The temporary files alive now, for the signal handler to remove. A slot is
// claimed, filled, then published; the handler reads published slots only.
// The slots come in blocks chained from a static first one; a new block is
// added when every slot is taken and never freed, so the handler may walk the
// chain at any moment. Everything it touches is lock-free and async-signal-safe.
constexpr std::size_t kBlockSlots = 64;
struct SlotBlock;
}  // namespace

struct detail::TemporarySlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};

namespace {

struct SlotBlock {
  detail::TemporarySlot slots[kBlockSlots];
  std::atomic<SlotBlock*> next{nullptr};
};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<SlotBlock*>::is_always_lock_free);
SlotBlock g_first_block;

extern "C" void remove_temporaries_and_die(int signal) {
  for (SlotBlock* block = &g_first_block; block; block = block->next.load()) {
    for (detail::TemporarySlot& slot : block->slots) {
      if (slot.live.load()) ::unlink(slot.path);
    }
  }
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// Installs the handler for SIGINT, SIGTERM and SIGHUP, once; a signal the
// process was started with ignored (nohup) stays ignored.
void install_cleanup_handlers() {
  static const bool installed = [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old{};
      if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action{};
      action.sa_handler = remove_temporaries_and_die;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// The slot now holding `path`; null only when no memory is left for a new
// block (open() then fails rather than leave a file a signal would strand).
// The caller blocks signals meanwhile.
detail::TemporarySlot* register_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return nullptr;  // the open has refused it already
  for (SlotBlock* block = &g_first_block;;) {
    for (detail::TemporarySlot& slot : block->slots) {
      bool expected = false;
      if (!slot.claimed.compare_exchange_strong(expected, true)) continue;
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.live.store(true);
      return &slot;
    }
    SlotBlock* next = block->next.load();
    if (!next) {
      auto* fresh = new (std::nothrow) SlotBlock;
      if (!fresh) return nullptr;
      if (block->next.compare_exchange_strong(next, fresh)) {
        next = fresh;
      } else {
        delete fresh;  // another thread added one first: `next` holds it
      }
    }
    block = next;
  }
}

void unregister_temporary(detail::TemporarySlot* slot) {
  if (!slot) return;
  slot->live.store(false);
  slot->claimed.store(false);
}

// The path with every symbolic link at its end followed; a dangling link
// gives the absent file it points to.
std::expected<Path, IoError> follow_links(Path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    link.resize(static_cast<std::size_t>(n));
    const Path next(link);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(IoError::from_errno(ELOOP));
}

// The mode of a new file. The umask can only be read by setting it, so it
// is read once: threads creating files at once must never see it at zero.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Refused exactly when a plain open for writing would be.
std::expected<void, Report> probe_writable(int dir_fd, const char* path, int flags = 0) {
  int probe;
  do {
    probe = ::openat(dir_fd, path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | flags);
  } while (probe < 0 && errno == EINTR);
  if (probe < 0) return system_error(errno);
  ::close(probe);
  return {};
}

// Replaces the last six characters of `path` with random letters and digits.
void random_suffix(std::string& path) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      (std::uint64_t(::getpid()) << 32)};
  std::uint64_t bits = random();
  const std::size_t at = path.size() - 6;
  for (std::size_t k = 0; k < 6; ++k, bits >>= 6) path[at + k] = kLetters[bits % 62];
}

// Whether an unnamed file can later be given a name: through its entry in
// /proc, which needs no privilege.
bool can_link_anonymous() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// The path of a temporary file beside `target`: a dot, the target's name
// and ".tmp-" with six characters for unique_name() to choose.
std::string temporary_beside(const Path& target) {
  std::string name = target.filename().native();
  // Leaves room for the dot and the suffix within a file name's 255 bytes.
  if (name.size() > 200) name.resize(200);
  return (target.parent_path() / ("." + name + ".tmp-XXXXXX")).native();
}

// Gives `path` random last six characters until claim(path) succeeds (a
// result of 0 or more) or fails otherwise than because the name is taken, as
// mkostemp does; returns claim's last result, errno set on failure.
template <class Claim>
int unique_name(std::string& path, Claim&& claim) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    random_suffix(path);
    const int result = claim(path.c_str());
    if (result >= 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

// Syncs a directory so that a rename in it lasts; file systems that cannot
// sync a directory say so with EINVAL, which is not a failure.
std::expected<void, IoError> sync_directory(const Path& dir) {
  const int fd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const int synced = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (synced != 0 && code != EINVAL) return std::unexpected(IoError::from_errno(code));
  return {};
}

}  // namespace

void prepare_output_signals() {
  static const bool done = [] { return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
  (void)done;
}

std::expected<void, Report> refuse_archive_being_read(const Path& path, const Path* reading) {
  if (!reading) return {};
  struct stat out, in;
  if (::stat(path.c_str(), &out) != 0 || ::stat(reading->c_str(), &in) != 0) return {};
  if (out.st_dev != in.st_dev || out.st_ino != in.st_ino) return {};
  return std::unexpected(Report(
      fmt::format("Refusing to overwrite the archive being read: {}", quote(path.native()))));
}

std::expected<OutputFile, Report> OutputFile::open(const Path& path, const Path* reading,
                                                   Durability durability) {
  prepare_output_signals();
  OutputFile out;
  out.durability_ = durability;
  mode_t mode = new_file_mode();
  bool keep_mode = false;  // a file replaced keeps its mode whatever the umask
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // Nothing there: no link to follow, not the archive being read (the
    // common case when many files are written into a fresh directory).
    out.target_ = path;
  } else {
    REPORT_TRY_VOID(refuse_archive_being_read(path, reading));
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
      if (!S_ISREG(st.st_mode)) {
        // A device, FIFO or socket takes the bytes as they come. Opened by the
        // path given, so that links such as /dev/stdout lead where they should.
        out.fd_ = open_retrying(path.c_str(), O_WRONLY | O_NOCTTY);
        if (out.fd_ < 0) return system_error(errno);
        out.target_ = path;
        return out;
      }
      REPORT_TRY_VOID(probe_writable(AT_FDCWD, path.c_str()));
      mode = st.st_mode & 07777;
      keep_mode = true;
    } else if (errno != ENOENT) {
      return system_error(errno);
    }
    REPORT_TRY(out.target_, follow_links(path));
  }
  REPORT_TRY_VOID(out.create_file(mode, keep_mode, out.target_.parent_path()));
  return out;
}

std::expected<OutputFile, Report> OutputFile::create_at(int dir_fd, const std::string& name,
                                                        const Path& shown, const Path* reading,
                                                        Durability durability) {
  prepare_output_signals();
  OutputFile out;
  out.durability_ = durability;
  out.dir_fd_ = dir_fd;
  out.target_ = name;
  mode_t mode = new_file_mode();
  bool keep_mode = false;
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
    struct stat in;
    if (reading && ::stat(reading->c_str(), &in) == 0 && in.st_dev == st.st_dev &&
        in.st_ino == st.st_ino) {
      return std::unexpected(Report(fmt::format(
          "Refusing to overwrite the archive being read: {}", quote(shown.native()))));
    }
    if (S_ISREG(st.st_mode)) {
      REPORT_TRY_VOID(probe_writable(dir_fd, name.c_str(), O_NOFOLLOW));
      mode = st.st_mode & 07777;
      keep_mode = true;
    }
  } else if (errno != ENOENT) {
    return system_error(errno);
  }
  REPORT_TRY_VOID(out.create_file(mode, keep_mode, shown.parent_path()));
  return out;
}

std::expected<void, Report> OutputFile::create_file(mode_t mode, bool keep_mode,
                                                    const Path& shown_dir) {
  if (!keep_mode && can_link_anonymous()) {
    // A new file: made without a name, linked in as the target at commit.
    const Path dir = target_.parent_path();
    do {
      fd_ = ::openat(dir_fd_, dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                     mode);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0) {
      anonymous_ = true;
      return {};
    }
    // File systems without unnamed files refuse in their own ways; the
    // named temporary below then says what is really wrong, if anything.
  }
  REPORT_TRY_VOID(create_temporary(mode, shown_dir));
  if (keep_mode && ::fchmod(fd_, mode) != 0) return system_error(errno);
  return {};
}

std::expected<void, Report> OutputFile::create_temporary(mode_t mode, const Path& shown_dir) {
  install_cleanup_handlers();
  std::string pattern = temporary_beside(target_);
  // Signals wait while the file exists unregistered.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  // Made with its mode (under the umask) from the start.
  fd_ = unique_name(pattern, [&](const char* name) {
    int fd;
    do {
      fd = ::openat(dir_fd_, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  });
  int code = errno;
  if (fd_ >= 0) {
    temporary_ = pattern;
    // The cleanup finds it by the path shown when the name is relative to a
    // directory descriptor.
    const std::string registered =
        dir_fd_ == AT_FDCWD ? pattern : (shown_dir / Path(pattern).filename()).native();
    slot_ = register_temporary(registered);
    if (!slot_) {
      discard();
      code = ENOMEM;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) return system_error(code);
  return {};
}

std::expected<void, Report> OutputFile::sync_target_directory() const {
  if (dir_fd_ == AT_FDCWD) {
    REPORT_TRY_VOID(sync_directory(target_.parent_path()));
    return {};
  }
  if (::fsync(dir_fd_) != 0 && errno != EINVAL) return system_error(errno);
  return {};
}

std::expected<void, Report> OutputFile::write(std::span<const std::byte> bytes) {
  const std::uint64_t end = written_ + bytes.size();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) return system_error(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  written_ = end;
  write_behind(end);
  return {};
}

void OutputFile::write_behind(std::uint64_t end) {
  if (!is_temporary() || durability_ != Durability::synced) return;
  if (!behind_) {
    if (end < kWriteBehindStep) return;
    const int fd = fd_;
    behind_.reset(new (std::nothrow) common::WriteBehind(
        kWriteBehindStep, [fd](std::uint64_t begin, std::uint64_t end) {
          if (::sync_file_range(fd, static_cast<off_t>(begin), static_cast<off_t>(end - begin),
                                SYNC_FILE_RANGE_WRITE) == 0) {
            return 0;
          }
          // A file system that cannot do it leaves everything to the fsync.
          return errno == EINVAL || errno == ESPIPE || errno == ENOSYS ? 0 : errno;
        }));
    if (!behind_) return;  // no memory: the fsync does it all
  }
  behind_->advance(end);
}

std::expected<void, Report> OutputFile::commit() {
  if (behind_) {
    const int code = behind_->finish();
    behind_.reset();
    if (code != 0) {
      discard();
      return system_error(code);
    }
  }
  if (anonymous_) return commit_anonymous();
  const int fd = std::exchange(fd_, -1);
  if (temporary_.empty()) {
    if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
    return {};
  }
  if (durability_ == Durability::synced && ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error(code);
  }
  if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
  if (::renameat(dir_fd_, temporary_.c_str(), dir_fd_, target_.c_str()) != 0) {
    return system_error(errno);
  }
  unregister_temporary(std::exchange(slot_, nullptr));
  temporary_.clear();
  if (durability_ == Durability::synced) REPORT_TRY_VOID(sync_target_directory());
  return {};
}

std::expected<void, Report> OutputFile::commit_anonymous() {
  if (durability_ == Durability::synced && ::fsync(fd_) != 0) return system_error(errno);
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, self, dir_fd_, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return system_error(errno);
    // Something took the name meanwhile: linked under a temporary name, the
    // file replaces it at once.
    std::string temporary = temporary_beside(target_);
    if (unique_name(temporary, [&](const char* name) {
          return ::linkat(AT_FDCWD, self, dir_fd_, name, AT_SYMLINK_FOLLOW);
        }) != 0) {
      return system_error(errno);
    }
    if (::renameat(dir_fd_, temporary.c_str(), dir_fd_, target_.c_str()) != 0) {
      const int code = errno;
      ::unlinkat(dir_fd_, temporary.c_str(), 0);
      return system_error(code);
    }
  }
  anonymous_ = false;
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return system_error(errno);
  if (durability_ == Durability::synced) REPORT_TRY_VOID(sync_target_directory());
  return {};
}

void OutputFile::discard() noexcept {
  behind_.reset();  // before its descriptor closes
  anonymous_ = false;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) {
    ::unlinkat(dir_fd_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  unregister_temporary(std::exchange(slot_, nullptr));
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_fd_(other.dir_fd_),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      anonymous_(std::exchange(other.anonymous_, false)),
      slot_(std::exchange(other.slot_, nullptr)),
      durability_(other.durability_),
      written_(other.written_),
      behind_(std::move(other.behind_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    dir_fd_ = other.dir_fd_;
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    anonymous_ = std::exchange(other.anonymous_, false);
    slot_ = std::exchange(other.slot_, nullptr);
    durability_ = other.durability_;
    written_ = other.written_;
    behind_ = std::move(other.behind_);
  }
  return *this;
}

std::expected<void, Report> write_output_file(const Path& path, std::span<const std::byte> bytes,
                                              const Path* reading) {
  REPORT_TRY(OutputFile out, OutputFile::open(path, reading));
  REPORT_TRY_VOID(out.write(bytes));
  return out.commit();
}

}  // namespace vandrel::tools
