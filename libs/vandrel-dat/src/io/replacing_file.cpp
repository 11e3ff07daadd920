/*
 * Writes a file under a temporary name beside its target and renames it over the target only on
 * commit, so the target is either replaced whole or left as it was. A non-empty temporary_ marks a
 * pending write. discard, commit and the moves clear it, and the destructor removes any
 * uncommitted temporary.
 */
#include "vandrel/dat/io/replacing_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "vandrel/common/temporary_names.hpp"

namespace vandrel::dat {

std::expected<ReplacingFile, IoError> ReplacingFile::create(const std::filesystem::path& target) {
  std::string temporary = common::temporary_beside(target);
  const int fd = common::unique_name(temporary, [](const char* name) {
    int opened;
    do {
      // O_EXCL makes open fail on a name that already exists, so no existing file is taken over as
      // the temporary.
      opened = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (opened < 0 && errno == EINTR);
    return opened;
  });
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return ReplacingFile(target, std::move(temporary), File::from_fd(fd));
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})),
      file_(std::move(other.file_)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    file_ = std::move(other.file_);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (temporary_.empty()) return;
  (void)file_.close();
  ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<void, IoError> ReplacingFile::commit() {
  auto closed = file_.close();
  // The rename runs only after a successful close, so an error reported by close leaves the target
  // untouched; either failure removes the temporary.
  if (closed && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    closed = std::unexpected(IoError::from_errno(errno));
  }
  if (!closed) {
    discard();
    return closed;
  }
  temporary_.clear();
  return {};
}

}  // namespace vandrel::dat
