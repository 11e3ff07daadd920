#include "io/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

IoResult create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    if (is_existing_directory(path)) return {};
    return std::unexpected(IoError::from_errno(error));
  }
  if (auto parent = path.parent_path(); parent != path) {
    if (auto made = create_dir_all(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (is_existing_directory(path)) return {};
  return std::unexpected(IoError::from_errno(error));
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (last.empty() || last == ".") continue;
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

std::optional<std::string_view> file_stem_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::filesystem::path parent_directory(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).parent_path();
}

void make_standard_descriptors_valid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace vandrel::tools
