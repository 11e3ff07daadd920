#include "vandrel/dat/archive/loose_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vandrel/common/utf8.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"

namespace vandrel::dat {
namespace {

enum class ParseFailure { Empty, InvalidDigit, TooLarge };

std::string_view parse_failure_text(ParseFailure failure) {
  switch (failure) {
    case ParseFailure::Empty: return "cannot parse integer from empty string";
    case ParseFailure::InvalidDigit: return "invalid digit found in string";
    case ParseFailure::TooLarge: return "number too large to fit in target type";
  }
  return "";
}

// An optional "+", then hexadecimal digits only, at most 0xFFFFFFFF; a
// character that is not a digit is reported before the size.
std::expected<std::uint32_t, ParseFailure> parse_hex(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseFailure::Empty);
  if (text[0] == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(ParseFailure::InvalidDigit);
  }
  std::uint64_t value = 0;
  bool too_large = false;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::unexpected(ParseFailure::InvalidDigit);
    if (too_large) continue;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) too_large = true;
  }
  if (too_large) return std::unexpected(ParseFailure::TooLarge);
  return static_cast<std::uint32_t>(value);
}

bool is_utf8(std::string_view text) { return !common::check_utf8(as_bytes(text)); }

// "{hex}.jpg", ".wav" or ".bin": a texture or sound unpacked in its native
// form, or a record written in place of one.
bool is_native_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = name.substr(dot + 1);
  if (extension != "jpg" && extension != "wav" && extension != "bin") return false;
  return parse_hex(name.substr(0, dot)).has_value();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::unexpected<DatError> unlisted(int error) {
  return std::unexpected(
      DatError::in_context("Failed to read input directory", IoError::from_errno(error)));
}

// A listing over `fd`, a directory descriptor it takes (a failed open's -1
// fails with errno), closed with the listing.
DatResult<DirHandle> listing_of(int fd) {
  if (fd < 0) return unlisted(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return unlisted(error);
  }
  return DirHandle(dir);
}

DatError named(const std::filesystem::path& path, IoError error) {
  return DatError::in_context(fmt::format("Failed to read {}", quote(path.native())), error);
}

}  // namespace

std::string_view default_pack_namespace(const std::filesystem::path& output) {
  const auto stem = file_stem_of(output.native());
  if (stem && !stem->empty() && is_utf8(*stem)) {
    std::string lower(*stem);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.find("cell") != std::string::npos) return kCellNamespace;
  }
  return kPortalNamespace;
}

DatResult<std::optional<LooseName>> parse_loose_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto id = parse_hex(name.substr(0, dot));
  if (!id) {
    return std::unexpected(
        DatError::in_context(fmt::format("Invalid hex ID in filename: {}", name),
                             DatError::bad_input(std::string(parse_failure_text(id.error())))));
  }
  const auto type_code = parse_hex(name.substr(dot + 1));
  if (!type_code) {
    return std::unexpected(
        DatError::in_context(fmt::format("Invalid hex Type ID in filename: {}", name),
                             DatError::bad_input(std::string(parse_failure_text(type_code.error())))));
  }
  return LooseName{*id, *type_code};
}

LooseDirectory::LooseDirectory(std::filesystem::path path, int fd, bool name_files)
    : path_(std::move(path)), fd_(fd), name_files_(name_files) {}

LooseDirectory::LooseDirectory(LooseDirectory&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)),
      name_files_(other.name_files_), files_(std::move(other.files_)),
      names_(std::move(other.names_)) {}

LooseDirectory& LooseDirectory::operator=(LooseDirectory&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(fd_, other.fd_);
  std::swap(name_files_, other.name_files_);
  std::swap(files_, other.files_);
  std::swap(names_, other.names_);
  return *this;
}

LooseDirectory::~LooseDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t LooseDirectory::content_bytes() const {
  std::uint64_t sum = 0;
  for (const File& file : files_) sum += file.size;
  return sum;
}

void LooseDirectory::mark_pruned(const std::vector<std::uint32_t>& ids) {
  for (const std::uint32_t id : ids) {
    const auto found = std::lower_bound(files_.begin(), files_.end(), id,
                                        [](const File& f, std::uint32_t v) { return f.id < v; });
    if (found != files_.end() && found->id == id) found->pruned = true;
  }
}

DatResult<LooseDirectory> LooseDirectory::list(const std::filesystem::path& dir,
                                               const LooseListOptions& options) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unlisted(errno);
  LooseDirectory out(dir, fd, options.name_files);
  // The listing runs on a descriptor of its own: the kept one stays at hand
  // for the reads, and closedir closes only the copy.
  VDR_TRY(auto listing, listing_of(::dup(fd)));
  VDR_TRY(const auto ns, ResourceNamespace::make(options.label));
  NamespacedIds ids;
  std::string native;  // the first native file's name, by name order
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(DatError(IoError::from_errno(errno)));
      break;
    }
    const std::string_view raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    // Regular files, links followed; an entry whose status cannot be read is
    // none, unless the directory lists it as a regular file: then the failure
    // is the file's read error.
    const bool listed_regular = entry->d_type == DT_REG;
    if (!listed_regular && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    struct stat st;
    const bool has_status = ::fstatat(fd, entry->d_name, &st, 0) == 0;
    const int status_errno = errno;
    if (!listed_regular && !(has_status && S_ISREG(st.st_mode))) continue;

    const std::string_view name = is_utf8(raw_name) ? raw_name : std::string_view{};
    if (options.refuse_native && is_native_name(name)) {
      if (native.empty() || name < native) native = name;
      continue;
    }
    VDR_TRY(const auto parsed, parse_loose_name(name));
    if (!parsed) {
      if (options.skipped) options.skipped(name);
      continue;
    }
    if (!has_status) {
      const IoError error = IoError::from_errno(status_errno);
      if (options.name_files) return std::unexpected(named(dir / raw_name, error));
      return std::unexpected(DatError(error));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxLooseFileBytes) {
      return std::unexpected(DatError::bad_input(
          fmt::format("File {} is {} bytes; a VRA entry holds at most {} bytes",
                      quote((dir / raw_name).native()), size, kMaxLooseFileBytes)));
    }
    if (!ids.insert(ns, parsed->id).is_new) {
      return std::unexpected(DatError::duplicate_namespaced_id(options.label, parsed->id));
    }
    out.files_.push_back({parsed->id, parsed->type_code, size,
                          static_cast<std::uint32_t>(out.names_.size()), false});
    out.names_.append(raw_name);
    out.names_.push_back('\0');
  }
  if (!native.empty()) {
    return std::unexpected(DatError::bad_input(fmt::format(
        "{} is a texture or sound in its native form (unpack --native): the record's own "
        "header bytes are not in it, so it cannot be turned back into an entry; unpack "
        "without --native to convert",
        quote((dir / native).native()))));
  }
  std::sort(out.files_.begin(), out.files_.end(),
            [](const File& a, const File& b) { return a.id < b.id; });
  return out;
}

DatResult<ByteBuffer> LooseDirectory::read(const File& listed) const {
  const char* name = names_.c_str() + listed.name;
  const auto failed = [&](int error) -> DatError {
    if (name_files_) return named(path_ / name, IoError::from_errno(error));
    return DatError(IoError::from_errno(error));
  };
  const int fd = ::openat(fd_, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(failed(errno));
  const dat::File file = dat::File::from_fd(fd);
  ByteBuffer content(listed.size);
  const auto out = content.writable();
  std::size_t used = 0;
  std::byte probe;
  // Reads to the listed size, then one byte more to find a file that grew.
  while (used <= out.size()) {
    const bool past = used == out.size();
    const ssize_t n = ::read(fd, past ? &probe : out.data() + used, past ? 1 : out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failed(errno));
    }
    if (n == 0 && past) return content;
    if (n == 0 || past) break;
    used += static_cast<std::size_t>(n);
  }
  return std::unexpected(DatError::bad_input(fmt::format(
      "File {} changed size while it was read", quote((path_ / name).native()))));
}

DatResult<std::uint64_t> write_loose_files(const LooseDirectory& files, std::string_view label,
                                           VraStreamWriter& writer,
                                           const ParallelWriteOptions& options,
                                           const ProgressCallback& progress) {
  using File = LooseDirectory::File;
  VDR_TRY_VOID(write_vra_entries(
      std::span<const File>(files.files()), options, writer,
      [&](const File& f) { return VraStreamEntry{label, f.id, f.type_code, f.pruned, f.size}; },
      [&](const File& f) { return files.read(f); }, progress));
  return files.files().size();
}

std::string note_namespace_text(const LooseNote& note) { return note.label + "\n"; }

std::string note_pruned_text(const LooseNote& note) {
  std::string out;
  for (const std::uint32_t id : note.pruned) out += fmt::format("{:08X}\n", id);
  return out;
}

namespace {

// A small file of the note, whole; none when it is absent.
DatResult<std::optional<std::string>> read_note_file(const std::filesystem::path& path) {
  constexpr std::uint64_t kMostNoteBytes = std::uint64_t{64} << 20;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(named(path, IoError::from_errno(errno)));
  }
  const dat::File file = dat::File::from_fd(fd);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(named(path, IoError::from_errno(errno)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMostNoteBytes) break;
  }
  if (text.size() > kMostNoteBytes) {
    return std::unexpected(DatError::bad_input(fmt::format("{} is too long", quote(path.native()))));
  }
  return text;
}

DatError bad_note(const std::filesystem::path& path, std::string_view why) {
  return DatError::bad_input(fmt::format("{} is not a note unpack writes: {}", quote(path.native()), why));
}

}  // namespace

DatResult<std::optional<LooseNote>> read_loose_note(const std::filesystem::path& dir) {
  const auto note_dir = dir / kNoteDirectory;
  const auto label_path = note_dir / "namespace";
  VDR_TRY(auto label_text, read_note_file(label_path));
  if (!label_text) return std::nullopt;
  if (label_text->empty() || label_text->back() != '\n' ||
      label_text->find('\n') != label_text->size() - 1) {
    return std::unexpected(bad_note(label_path, "expected one line"));
  }
  label_text->pop_back();
  if (auto valid = ResourceNamespace::make(*label_text); !valid) {
    return std::unexpected(DatError::in_context(
        fmt::format("{} names no valid namespace", quote(label_path.native())), valid.error()));
  }
  LooseNote note{std::move(*label_text), {}};
  const auto pruned_path = note_dir / "pruned";
  VDR_TRY(const auto pruned_text, read_note_file(pruned_path));
  if (pruned_text) {
    std::string_view rest = *pruned_text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      if (end == std::string_view::npos) return std::unexpected(bad_note(pruned_path, "no final line feed"));
      const auto id = parse_hex(rest.substr(0, end));
      if (!id || end != 8) return std::unexpected(bad_note(pruned_path, "expected {ID:08X} lines"));
      note.pruned.push_back(*id);
      rest.remove_prefix(end + 1);
    }
  }
  return note;
}

DatResult<std::vector<UnpackedNamespace>> open_unpacked_tree(
    const std::filesystem::path& dir, std::optional<std::string_view> namespace_label,
    const std::function<void(const std::filesystem::path&)>& skipped) {
  const auto list_one = [&](const std::filesystem::path& path,
                            std::string label) -> DatResult<UnpackedNamespace> {
    VDR_TRY(auto files, LooseDirectory::list(
                            path, {.label = label,
                                   .skipped = [&](std::string_view name) {
                                     if (skipped) skipped(path / name);
                                   },
                                   .name_files = true,
                                   .refuse_native = true}));
    return UnpackedNamespace{std::move(label), std::move(files)};
  };
  std::vector<UnpackedNamespace> out;

  VDR_TRY(auto note, read_loose_note(dir));
  if (note) {
    if (namespace_label) return std::unexpected(DatError::namespace_not_applicable_to_directory(dir));
    VDR_TRY(auto one, list_one(dir, note->label));
    one.files.mark_pruned(note->pruned);
    out.push_back(std::move(one));
    return out;
  }

  // Without a note: loose files make one namespace; otherwise the
  // subdirectories with notes are the namespaces.
  std::vector<std::string> subdirs;
  bool has_loose_files = false;
  {
    VDR_TRY(auto listing, listing_of(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    const int fd = ::dirfd(listing.get());
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) return std::unexpected(named(dir, IoError::from_errno(errno)));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || name == kNoteDirectory) continue;
      struct stat st;
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        subdirs.emplace_back(name);
      } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        const auto parsed = parse_loose_name(is_utf8(name) ? name : std::string_view{});
        if (!parsed || *parsed || is_native_name(name)) has_loose_files = true;
      }
    }
  }
  if (has_loose_files) {
    if (!namespace_label) return std::unexpected(DatError::namespace_missing_in_directory(dir));
    VDR_TRY(auto one, list_one(dir, std::string(*namespace_label)));
    out.push_back(std::move(one));
    return out;
  }

  std::sort(subdirs.begin(), subdirs.end());
  std::vector<std::string> label_dirs;
  for (const auto& name : subdirs) {
    const auto path = dir / name;
    VDR_TRY(auto sub_note, read_loose_note(path));
    if (!sub_note) continue;
    if (namespace_label) return std::unexpected(DatError::namespace_not_applicable_to_directory(dir));
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (out[k].label == sub_note->label) {
        return std::unexpected(DatError::bad_input(fmt::format(
            "{} and {} both hold the namespace {}", quote((dir / label_dirs[k]).native()),
            quote(path.native()), quote(sub_note->label))));
      }
    }
    VDR_TRY(auto one, list_one(path, sub_note->label));
    one.files.mark_pruned(sub_note->pruned);
    out.push_back(std::move(one));
    label_dirs.push_back(name);
  }
  if (out.empty()) {
    if (namespace_label) {
      // An empty directory given a namespace: an archive with no entries.
      VDR_TRY(auto one, list_one(dir, std::string(*namespace_label)));
      out.push_back(std::move(one));
      return out;
    }
    return std::unexpected(DatError::bad_input(
        fmt::format("{} holds no files named [ID].[TYPE] and no unpacked namespaces",
                    quote(dir.native()))));
  }
  return out;
}

}  // namespace vandrel::dat
