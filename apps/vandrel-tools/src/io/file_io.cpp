/*
 * Thin POSIX wrappers that the output and input code build on: status queries, recursive directory
 * creation, link following, the mode for new files, open with EINTR retry, directory sync and
 * repair of the standard descriptors. Failures come back as an IoError made from errno.
 */
#include "io/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "vandrel/dat/io/file.hpp"
#include "support/text.hpp"

namespace vandrel::tools {

using dat::IoError;

std::expected<struct stat, IoError> file_status(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return st;
}

bool has_metadata(const std::filesystem::path& path) { return file_status(path).has_value(); }

bool is_existing_directory(const std::filesystem::path& path) {
  auto st = file_status(path);
  return st && S_ISDIR(st->st_mode);
}

// Tries mkdir first and recurses only on ENOENT, meaning a parent is missing. Any other error,
// EEXIST for one, is accepted only if a directory is there. Example: for a/b/c with only a
// present, mkdir of c fails with ENOENT, the call for a/b makes b, and then c is made.
IoResult create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    if (is_existing_directory(path)) return {};
    return std::unexpected(IoError::from_errno(error));
  }
  // The recursion stops at the top: "/" is its own parent, and a bare "x" has an empty parent,
  // which returns at once.
  if (auto parent = path.parent_path(); parent != path) {
    if (auto made = create_dir_all(parent); !made) return made;
  }
  // Retried once the parents exist. Another creator that made the directory in between shows up as
  // an existing directory and is accepted.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (is_existing_directory(path)) return {};
  return std::unexpected(IoError::from_errno(error));
}

std::filesystem::path parent_directory(const std::filesystem::path& path) {
  // Trailing slashes are stripped first because parent_path of "a/b/" is "a/b". After stripping it
  // gives "a". A lone "/" is kept.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).parent_path();
}

void make_standard_descriptors_valid() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips descriptors that are open, and those fcntl fails on for any reason other than EBADF.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    const int opened = ::open("/dev/null", O_RDONLY);
    // A descriptor that landed on another number is closed rather than left open.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

std::expected<std::filesystem::path, IoError> follow_links(std::filesystem::path path) {
  // At most 40 links are followed before ELOOP is returned.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    // readlink does not terminate the text, so the buffer is trimmed to the returned length.
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    link.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(link);
    // A relative link is resolved against the link's own directory, not the current one.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::unexpected(IoError::from_errno(ELOOP));
}

mode_t new_file_mode() {
  // The lambda runs once, under thread-safe static initialisation. The umask is set to 0 and
  // restored at once to read it. For example, a umask of 022 gives 0644.
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}


std::expected<void, IoError> sync_directory(const std::filesystem::path& dir) {
  // An empty path means the current directory, since parent_path of a bare name is empty.
  const int fd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const int synced = ::fsync(fd);
  // errno is saved before close can overwrite it.
  const int code = errno;
  ::close(fd);
  if (synced != 0 && code != EINVAL) return std::unexpected(IoError::from_errno(code));
  return {};
}

}  // namespace vandrel::tools
