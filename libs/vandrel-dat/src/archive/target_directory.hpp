#pragma once
// Where unpack writes: the target directory and one subdirectory per
// namespace, each opened once and kept open; every check is made before
// anything is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat::detail {

// An open directory, closed with the handle.
class Directory {
 public:
  Directory() = default;
  explicit Directory(int fd) : fd_(fd) {}
  Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Directory& operator=(Directory&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Directory();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The directory unpack gives the namespace `label`: the label with "/", ":"
// and "\" as "_"; none when that is no ordinary name of its own (empty, ".",
// "..", the note directory's, or holding a NUL).
std::optional<std::string> namespace_dir_name(std::string_view label);

// The directory name of each label in use (empty for the others), by
// namespace_dir_name; a label that gives none, or two that give one name,
// are a refusal (Output) "Refusing to unpack: …".
DatResult<std::vector<std::string>> namespace_dir_names(const std::vector<std::string>& labels,
                                                        const std::vector<bool>& used);

// Opens the directory `name` in `parent`, making it when absent. Anything
// else there, a symbolic link included, is refused naming `shown`.
DatResult<Directory> open_subdirectory(int parent, const std::string& name,
                                       const std::string& shown);

// The directories of the chosen entries: `dir`, or one subdirectory per
// namespace when the entries come from several (by the archive's table,
// `several_namespaces`, or by their own fields).
struct Targets {
  Directory base;
  std::vector<bool> used;                 // per label index: whether a chosen entry has it
  bool per_namespace = false;             // whether each label has a subdirectory
  std::vector<Directory> namespace_dirs;  // per label index; unused ones closed
  std::vector<std::string> shown;         // per label index: the path messages give
  std::string base_shown;

  // The directory of the label `index` (kNoNamespace and the like: the base).
  int fd_of_namespace(std::uint32_t index) const;
  const std::string& shown_of_namespace(std::uint32_t index) const;
  int fd_of(const ArchiveEntry& entry) const { return fd_of_namespace(entry.namespace_index); }
  const std::string& shown_of(const ArchiveEntry& entry) const {
    return shown_of_namespace(entry.namespace_index);
  }
};

DatResult<Targets> open_targets(const std::filesystem::path& dir, const EntryList& list,
                                std::span<const ArchiveEntry> chosen, bool several_namespaces);

}  // namespace vandrel::dat::detail
