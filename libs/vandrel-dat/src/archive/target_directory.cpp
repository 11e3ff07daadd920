/*
 * Prepares the directories unpack writes to: the target itself and, when the chosen entries span
 * several namespaces, one subdirectory per namespace named from its label. Every naming check runs
 * before anything is created. Then the base directory and each used namespace's subdirectory are
 * opened and held as descriptors. Entries are later mapped to a descriptor and a display path by
 * their namespace index, falling back to the base.
 */
#include "target_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::dat::detail {
namespace {

// A target that cannot be made or opened fails as an output: the system's text.
std::unexpected<DatError> system_error(int code) {
  // The errno value becomes an output error that carries the system's text.
  return std::unexpected(DatError::output(IoError::from_errno(code).text()));
}

}  // namespace

std::optional<std::string> namespace_dir_name(std::string_view label) {
  std::string name(label);
  // For example, "maps/east" becomes "maps_east". A label that is already "maps_east" maps to the
  // same name, so the two collide in namespace_dir_names.
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; },
                  '_');
  // ".vandrel" is where each namespace's note goes.
  if (name.empty() || name == "." || name == ".." || name == kNoteDirectory ||
      name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

Directory::~Directory() {
  // A default or moved-from Directory holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

DatResult<std::vector<std::string>> namespace_dir_names(const std::vector<std::string>& labels,
                                                        const std::vector<bool>& used) {
  // Unused labels keep an empty name, which open_targets skips.
  std::vector<std::string> names(labels.size());
  std::unordered_map<std::string, std::size_t> taken;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!used[i]) continue;
    auto usable = namespace_dir_name(labels[i]);
    if (!usable) {
      return std::unexpected(DatError::refusal(fmt::format(
          "Refusing to unpack: namespace {} gives no usable directory name", quote(labels[i]))));
    }
    std::string name = std::move(*usable);
    // taken remembers the first label of each name, so a refusal can name both colliding labels.
    if (const auto [at, fresh] = taken.emplace(name, i); !fresh) {
      return std::unexpected(DatError::refusal(fmt::format(
          "Refusing to unpack: namespaces {} and {} both give the directory name {}",
          quote(labels[at->second]), quote(labels[i]), quote(name))));
    }
    names[i] = std::move(name);
  }
  return names;
}

DatResult<Directory> open_subdirectory(int parent, const std::string& name,
                                       const std::string& shown) {
  // An existing entry of that name is accepted here and checked next. The 0777 mode is reduced by
  // the process umask.
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return system_error(errno);
  struct stat st;
  // AT_SYMLINK_NOFOLLOW makes a link, even one to a directory, fail the S_ISDIR test and be
  // refused.
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(DatError::refusal(fmt::format(
        "Refusing to unpack into {}: it exists and is not a directory", quote(shown))));
  }
  // O_NOFOLLOW and O_DIRECTORY repeat that requirement at opening, so anything put there after the
  // stat fails as a system error.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  return Directory(fd);
}

int Targets::fd_of_namespace(std::uint32_t index) const {
  // Indexes past the labels, such as an entry with no namespace, and namespaces without an opened
  // directory use the base.
  if (index < namespace_dirs.size() && namespace_dirs[index].fd() >= 0) {
    return namespace_dirs[index].fd();
  }
  return base.fd();
}

const std::string& Targets::shown_of_namespace(std::uint32_t index) const {
  if (index < shown.size() && !shown[index].empty()) return shown[index];
  return base_shown;
}

DatResult<Targets> open_targets(const std::filesystem::path& dir, const EntryList& list,
                                std::span<const ArchiveEntry> chosen, bool several_namespaces) {
  std::vector<bool> used(list.labels.size(), false);
  std::size_t distinct = 0;
  for (const ArchiveEntry& entry : chosen) {
    // An index outside the label table marks nothing and adds no directory.
    if (entry.namespace_index < used.size() && !used[entry.namespace_index]) {
      used[entry.namespace_index] = true;
      ++distinct;
    }
  }
  const bool per_namespace = several_namespaces || distinct > 1;
  std::vector<std::string> names;
  if (per_namespace) {
    // Names are checked before any directory is made, so a refusal leaves the disk untouched.
    auto checked = namespace_dir_names(list.labels, used);
    if (!checked) return std::unexpected(std::move(checked.error()));
    names = std::move(*checked);
  }

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return system_error(ec.value());
  Targets targets;
  // An empty path is shown and opened as ".".
  targets.base_shown = dir.native().empty() ? "." : dir.native();
  const int base = ::open(targets.base_shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return system_error(errno);
  targets.base = Directory(base);
  targets.used = std::move(used);
  targets.per_namespace = per_namespace;
  // Without per-namespace directories the vectors stay empty, so every lookup falls back to the
  // base.
  if (!per_namespace) return targets;
  targets.namespace_dirs.resize(list.labels.size());
  targets.shown.resize(list.labels.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only labels used by a chosen entry get a subdirectory, and it is opened relative to the base
    // descriptor.
    if (names[i].empty()) continue;
    targets.shown[i] = fmt::format("{}/{}", targets.base_shown, names[i]);
    auto opened = open_subdirectory(targets.base.fd(), names[i], targets.shown[i]);
    if (!opened) return std::unexpected(std::move(opened.error()));
    targets.namespace_dirs[i] = std::move(*opened);
  }
  return targets;
}

}  // namespace vandrel::dat::detail
