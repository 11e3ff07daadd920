/*
 * Writes an output file so that its target changes only at commit. Opening inspects what lies at
 * the path and refuses directories and the archive being read. open() writes devices, FIFOs and
 * sockets directly; otherwise an unnamed O_TMPFILE file or a named temporary is made beside the
 * target. write() appends and feeds write_behind, which starts background write-back for large
 * synced temporaries. commit() finishes that write-back, syncs, links or renames the file into
 * place, and syncs the directory. discard() runs on failure and in the destructor, and closes and
 * removes whatever is left.
 */
#include "io/output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "io/file_io.hpp"
#include "io/temporary_files.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "vandrel/common/temporary_names.hpp"
#include "vandrel/common/write_behind.hpp"
#include "vandrel/dat/io/archive_being_read.hpp"
#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/dat/io/write_all.hpp"

namespace vandrel::tools {
namespace {

using common::can_link_anonymous;
using common::temporary_beside;
using common::unique_name;
using dat::IoError;
using Path = std::filesystem::path;

std::unexpected<Report> system_error(int code) {
  return std::unexpected(Report(IoError::from_errno(code)));
}

// Refused exactly when a plain open for writing would be.
std::expected<void, Report> probe_writable(int dir_fd, const char* path, int flags = 0) {
  int probe;
  do {
    // O_NONBLOCK keeps the open from blocking. Without O_CREAT or O_TRUNC the file is neither made
    // nor changed; only the permission check counts.
    probe = ::openat(dir_fd, path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | flags);
  } while (probe < 0 && errno == EINTR);
  if (probe < 0) return system_error(errno);
  ::close(probe);
  return {};
}


}  // namespace


// Does nothing without a reading archive. Otherwise the library's refusal becomes a refusal
// report, which callers that wrap errors can pass through unwrapped.
std::expected<void, Report> refuse_archive_being_read(const Path& path, const Path* reading) {
  if (!reading) return {};
  if (auto refused = dat::refuse_archive_being_read(path, *reading); !refused) {
    return std::unexpected(Report::refusal(refused.error().message()));
  }
  return {};
}

std::expected<OutputFile, Report> OutputFile::open(const Path& path, const Path* reading,
                                                   Durability durability) {
  // With special files allowed, open_path never returns empty, so the optional is unwrapped.
  REPORT_TRY(auto out, open_path(path, reading, durability, true));
  return std::move(*out);
}

std::expected<std::optional<OutputFile>, Report> OutputFile::open_regular(const Path& path) {
  return open_path(path, nullptr, Durability::synced, false);
}

std::expected<std::optional<OutputFile>, Report> OutputFile::open_path(const Path& path,
                                                                       const Path* reading,
                                                                       Durability durability,
                                                                       bool special_files) {
  prepare_output_signals();
  OutputFile out;
  out.durability_ = durability;
  mode_t mode = new_file_mode();
  bool keep_mode = false;  // a file replaced keeps its mode whatever the umask
  struct stat st;
  // lstat counts a dangling link as present. Only a name that is truly absent skips the checks and
  // the link following.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // Nothing there: no link to follow, not the archive being read (the
    // common case when many files are written into a fresh directory).
    out.target_ = path;
  } else {
    REPORT_TRY_VOID(refuse_archive_being_read(path, reading));
    // stat follows links, so the checks apply to the final target. A dangling link fails here with
    // ENOENT and goes on to follow_links, so the file the link names is created.
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
      if (!S_ISREG(st.st_mode)) {
        if (!special_files) return std::nullopt;
        // A device, FIFO or socket takes the bytes as they come. Opened by the
        // path given, so that links such as /dev/stdout lead where they should.
        out.fd_ = open_retrying(path.c_str(), O_WRONLY | O_NOCTTY);
        if (out.fd_ < 0) return system_error(errno);
        out.target_ = path;
        return out;
      }
      // The probe runs before anything is created, so a file the user may not write gives the same
      // error a plain open would.
      REPORT_TRY_VOID(probe_writable(AT_FDCWD, path.c_str()));
      mode = st.st_mode & 07777;
      keep_mode = true;
    } else if (errno != ENOENT) {
      return system_error(errno);
    }
    REPORT_TRY(out.target_, follow_links(path));
  }
  // The temporary goes in the followed target's directory. The rename then stays within one file
  // system and replaces the target, not the link.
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
  // AT_SYMLINK_NOFOLLOW inspects the entry itself, so a link or special file at the name is
  // replaced rather than followed.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
    struct stat in;
    // Device and inode are compared with the archive being read. If stat fails on that archive,
    // the check is skipped.
    if (reading && ::stat(reading->c_str(), &in) == 0 && in.st_dev == st.st_dev &&
        in.st_ino == st.st_ino) {
      return std::unexpected(Report::refusal(dat::archive_being_read(shown).message()));
    }
    // Only a regular file is probed and keeps its mode; any other entry gets a new file's mode.
    // O_NOFOLLOW keeps the probe on the entry itself.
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
  // Only new files take the unnamed route; a replaced file always goes through a named temporary.
  if (!keep_mode && can_link_anonymous()) {
    // A new file: made without a name, linked in as the target at commit.
    const Path dir = target_.parent_path();
    do {
      // O_TMPFILE opens the directory and creates a file with no name in it. An empty parent means
      // the current directory, or dir_fd_.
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
  // The create mode was narrowed by the umask, so fchmod puts back the replaced file's exact bits.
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
      // O_CREAT with O_EXCL fails on any existing name, so a clash never opens another file.
      // unique_name tries names with this opener.
      fd = ::openat(dir_fd_, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  });
  // errno is saved before the sigmask calls and the discard below can change it.
  int code = errno;
  if (fd_ >= 0) {
    temporary_ = pattern;
    // The cleanup finds it by the path shown when the name is relative to a
    // directory descriptor.
    const std::string registered =
        dir_fd_ == AT_FDCWD ? pattern : (shown_dir / Path(pattern).filename()).native();
    slot_ = register_temporary(registered);
    // If the registry cannot take the entry, the file is removed at once and the open is reported
    // as ENOMEM, so no temporary exists that the signal-time cleanup does not know of.
    if (!slot_) {
      discard();
      code = ENOMEM;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) return system_error(code);
  return {};
}

// With a directory descriptor, that descriptor is synced directly; otherwise the target's parent
// path is opened and synced. EINVAL is tolerated in both cases.
std::expected<void, Report> OutputFile::sync_target_directory() const {
  if (dir_fd_ == AT_FDCWD) {
    REPORT_TRY_VOID(sync_directory(target_.parent_path()));
    return {};
  }
  if (::fsync(dir_fd_) != 0 && errno != EINVAL) return system_error(errno);
  return {};
}

std::expected<void, Report> OutputFile::write(std::span<const std::byte> bytes) {
  // written_ advances only after the whole span is written, so a failed write leaves the count at
  // the last success.
  const std::uint64_t end = written_ + bytes.size();
  if (auto done = dat::write_all(fd_, bytes); !done) return system_error(done.error().code());
  written_ = end;
  write_behind(end);
  return {};
}

void OutputFile::write_behind(std::uint64_t end) {
  // Only a synced temporary gets write-back; devices, pipes and deferred output leave everything
  // to commit or to the caller.
  if (!is_temporary() || durability_ != Durability::synced) return;
  if (!behind_) {
    // The helper is made only once the output reaches one step of 32 MiB; smaller outputs never
    // create it.
    if (end < kWriteBehindStep) return;
    // The callback copies the descriptor's number, which is why discard() resets behind_ before
    // closing it.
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
  // Write-back is finished first, so its error fails the commit and discards the temporary before
  // anything is renamed.
  if (behind_) {
    const int code = behind_->finish();
    behind_.reset();
    if (code != 0) {
      discard();
      return system_error(code);
    }
  }
  if (anonymous_) return commit_anonymous();
  // fd_ is cleared before any close, so the destructor never closes it a second time.
  const int fd = std::exchange(fd_, -1);
  // No temporary means a device, FIFO or socket, for which closing is the whole commit.
  if (temporary_.empty()) {
    if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
    return {};
  }
  // Syncing before the rename makes the data durable before the name points at it.
  if (durability_ == Durability::synced && ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    // temporary_ stays set here, so the destructor still removes the file.
    return system_error(code);
  }
  if (::close(fd) != 0 && errno != EINTR) return system_error(errno);
  // The rename replaces the target in one step. For a followed link, target_ is the link's final
  // target, so the link itself remains.
  if (::renameat(dir_fd_, temporary_.c_str(), dir_fd_, target_.c_str()) != 0) {
    return system_error(errno);
  }
  // The entry is unregistered and temporary_ cleared only after the rename, so the cleanup never
  // deletes the committed target.
  unregister_temporary(std::exchange(slot_, nullptr));
  temporary_.clear();
  if (durability_ == Durability::synced) REPORT_TRY_VOID(sync_target_directory());
  return {};
}

std::expected<void, Report> OutputFile::commit_anonymous() {
  // The data is synced before the file gets a name.
  if (durability_ == Durability::synced && ::fsync(fd_) != 0) return system_error(errno);
  char self[64];
  // /proc/self/fd gives a path to the unnamed file, and AT_SYMLINK_FOLLOW makes linkat link the
  // file itself rather than that proc entry.
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, self, dir_fd_, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    // linkat never overwrites. An existing target, such as a name that appeared since open, is
    // replaced through a temporary link and a rename.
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
  // Cleared before the close so that discard() has nothing left to do with the committed file.
  anonymous_ = false;
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return system_error(errno);
  if (durability_ == Durability::synced) REPORT_TRY_VOID(sync_target_directory());
  return {};
}

// Undoes whatever is still open: an unnamed file vanishes on close, a named temporary is unlinked,
// and its registry entry is dropped.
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

// The source is left with no descriptor, temporary or slot, so its destructor removes nothing this
// object now owns.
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
    // The file currently held is discarded first, as it would be on destruction.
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
  // If the write or the commit fails, out goes out of scope and its destructor removes the
  // temporary.
  REPORT_TRY(OutputFile out, OutputFile::open(path, reading));
  REPORT_TRY_VOID(out.write(bytes));
  return out.commit();
}

}  // namespace vandrel::tools
