// PlainFileMaker: each file is written unnamed (O_TMPFILE) in its directory
// and given a hidden temporary name only at commit, then renamed over its
// name; where an unnamed file cannot be made, the hidden name is made at
// once. A rename replaces a link or file at the name and never follows it.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "vandrel/dat/archive/unpack.hpp"
#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/dat/io/write_all.hpp"

namespace vandrel::dat {
namespace {

std::unexpected<DatError> system_error(int code) {
  return std::unexpected(DatError(IoError::from_errno(code)));
}

std::string temporary_name(std::string_view name) {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format(".{}.{}-{}.tmp", name, ::getpid(), counter.fetch_add(1));
}

class PlainFile final : public PendingFile {
 public:
  PlainFile(int dir_fd, int fd, std::string name, std::string temporary)
      : dir_fd_(dir_fd), fd_(fd), name_(std::move(name)), temporary_(std::move(temporary)) {}
  ~PlainFile() override {
    ::close(fd_);
    if (!temporary_.empty()) ::unlinkat(dir_fd_, temporary_.c_str(), 0);
  }

  DatResult<void> write(std::span<const std::byte> bytes) override {
    if (auto written = write_all(fd_, bytes); !written) return system_error(written.error().code());
    return {};
  }

  DatResult<void> commit() override {
    if (temporary_.empty()) {
      // The unnamed file gets a hidden name first: a link cannot replace.
      std::string hidden = temporary_name(name_);
      const std::string self = fmt::format("/proc/self/fd/{}", fd_);
      if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return system_error(errno);
      }
      temporary_ = std::move(hidden);
    }
    if (::renameat(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str()) != 0) {
      return system_error(errno);
    }
    temporary_.clear();
    return {};
  }

 private:
  int dir_fd_;
  int fd_;
  std::string name_;
  std::string temporary_;  // empty while unnamed and once committed
};

}  // namespace

DatResult<std::unique_ptr<PendingFile>> PlainFileMaker::create(int dir_fd, std::string_view name,
                                                               std::string_view) {
  const int unnamed = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    return std::make_unique<PlainFile>(dir_fd, unnamed, std::string(name), std::string());
  }
  for (int attempt = 0;; ++attempt) {
    std::string hidden = temporary_name(name);
    const int fd = ::openat(dir_fd, hidden.c_str(),
                            O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_unique<PlainFile>(dir_fd, fd, std::string(name), hidden);
    if (errno != EEXIST || attempt == 8) return system_error(errno);
  }
}

}  // namespace vandrel::dat
