/*
 * Lists a directory of loose entry files named "<hex id>.<hex type>" and checks that they are
 * regular, within kMaxLooseFileBytes, and unique by id in the chosen namespace. It keeps them
 * sorted by id, with their names packed NUL-separated in one string. Each file is later read
 * through the directory descriptor held since listing, and the read fails if the file changed type
 * or size. write_loose_files streams the listed files, in that order, to a VRA writer.
 * default_pack_namespace picks a namespace from an output file's stem.
 */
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

#include "loose_names.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"

namespace vandrel::dat {

using detail::file_kind;
using detail::is_native_name;
using detail::is_utf8;
using detail::listing_of;
using detail::named;
using detail::parse_hex;
using detail::unlisted;

// The stem is ASCII-lowercased, so "Client_Cell_1.vra" contains "cell" and gets the cell
// namespace. An empty or non-UTF-8 stem falls back to portal.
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
  // A name with no dot or with two or more dots is not an entry name and gives no error. For
  // example, "a.b.c" gives nullopt.
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto id = parse_hex(name.substr(0, dot));
  if (!id) {
    return std::unexpected(
        DatError::in_context(fmt::format("Invalid hex ID in filename: {}", name),
                             DatError::bad_input(std::string(common::parse_error_message(id.error())))));
  }
  const auto type_code = parse_hex(name.substr(dot + 1));
  if (!type_code) {
    return std::unexpected(
        DatError::in_context(fmt::format("Invalid hex Type ID in filename: {}", name),
                             DatError::bad_input(std::string(common::parse_error_message(type_code.error())))));
  }
  return LooseName{*id, *type_code};
}

LooseDirectory::LooseDirectory(std::filesystem::path path, int fd, bool name_files,
                               bool follow_links)
    : path_(std::move(path)), fd_(fd), name_files_(name_files), follow_links_(follow_links) {}

// The source's descriptor becomes -1, so its destructor closes nothing.
LooseDirectory::LooseDirectory(LooseDirectory&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)),
      name_files_(other.name_files_), follow_links_(other.follow_links_),
      files_(std::move(other.files_)),
      names_(std::move(other.names_)) {}

// Swapping hands this object's old descriptor to `other`, whose destructor then closes it.
LooseDirectory& LooseDirectory::operator=(LooseDirectory&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(fd_, other.fd_);
  std::swap(name_files_, other.name_files_);
  std::swap(follow_links_, other.follow_links_);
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

// The binary search depends on files_ being sorted by id, as list() leaves it. Ids that are not
// listed are ignored.
void LooseDirectory::mark_pruned(const std::vector<std::uint32_t>& ids) {
  for (const std::uint32_t id : ids) {
    const auto found = std::lower_bound(files_.begin(), files_.end(), id,
                                        [](const File& f, std::uint32_t v) { return f.id < v; });
    if (found != files_.end() && found->id == id) found->pruned = true;
  }
}

namespace {

// A listed name's status as list() takes it.
struct EntryStatus {
  // passed_over means the entry is skipped silently.
  bool passed_over = false;  // not a regular file, and nothing to say about it
  bool has_status = false;
  // Holds errno as captured right after fstatat. It only means something when has_status is false.
  int status_errno = 0;
  struct stat st {};
};

// Regular files, links followed; an entry whose status cannot be read is
// none, unless the directory lists it as a regular file: then the failure is
// the file's read error.
EntryStatus followed_status(int dir_fd, const dirent& entry) {
  EntryStatus out;
  const bool listed_regular = entry.d_type == DT_REG;
  // Sockets, directories, FIFOs and the like are passed over without a stat call.
  if (!listed_regular && entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
    out.passed_over = true;
    return out;
  }
  out.has_status = ::fstatat(dir_fd, entry.d_name, &out.st, 0) == 0;
  out.status_errno = errno;
  // An entry listed as regular stays even if stat fails. A link or unknown type stays only if its
  // target stats as regular.
  out.passed_over = !listed_regular && !(out.has_status && S_ISREG(out.st.st_mode));
  return out;
}

// The name itself, a link not followed.
EntryStatus own_status(int dir_fd, const dirent& entry) {
  EntryStatus out;
  // Nothing is passed over here: list() judges by st_mode itself.
  out.has_status = ::fstatat(dir_fd, entry.d_name, &out.st, AT_SYMLINK_NOFOLLOW) == 0;
  out.status_errno = errno;
  return out;
}

}  // namespace

DatResult<LooseDirectory> LooseDirectory::list(const std::filesystem::path& dir,
                                               const LooseListOptions& options) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unlisted(errno);
  // Links are followed only when no not_regular callback is given.
  LooseDirectory out(dir, fd, options.name_files, !options.not_regular);
  // The listing runs on a descriptor of its own: the kept one stays at hand
  // for the reads, and closedir closes only the copy.
  VDR_TRY(auto listing, listing_of(::dup(fd)));
  VDR_TRY(const auto ns, ResourceNamespace::make(options.label));
  NamespacedIds ids;
  std::string native;  // the first native file's name, by name order
  for (;;) {
    // errno is cleared so a null from readdir can be told apart, end of listing versus failure.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(DatError(IoError::from_errno(errno)));
      break;
    }
    const std::string_view raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    // A non-UTF-8 name is judged as an empty name. That never parses, so it reaches the skipped
    // callback, while raw_name still forms the path.
    const std::string_view name = is_utf8(raw_name) ? raw_name : std::string_view{};
    const EntryStatus status =
        options.not_regular ? own_status(fd, *entry) : followed_status(fd, *entry);
    if (status.passed_over) continue;
    const struct stat& st = status.st;
    const bool has_status = status.has_status;
    const int status_errno = status.status_errno;
    // A non-regular name is skipped here unless it is a refused native name, which falls through
    // to the native check below.
    if (has_status && !S_ISREG(st.st_mode) && !(options.refuse_native && is_native_name(name))) {
      // Taken as it is: told when it has an entry's name.
      const auto parsed = parse_loose_name(name);
      // Parse errors are ignored here. Only a name that fully parses is reported.
      if (options.not_regular && parsed && *parsed) {
        options.not_regular(name, file_kind(st.st_mode));
      }
      continue;
    }
    if (options.refuse_native && is_native_name(name)) {
      // Keeps the smallest native name, so the error names the same file whatever order readdir
      // returns.
      if (native.empty() || name < native) native = name;
      continue;
    }
    // A name with one dot but bad hex aborts the whole listing.
    VDR_TRY(const auto parsed, parse_loose_name(name));
    if (!parsed) {
      if (options.skipped) options.skipped(name);
      continue;
    }
    // A failed stat counts as an error only for a file with an entry's name.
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
    // Two files with one id in this namespace, such as differing only in hex case or leading
    // zeros, are rejected.
    if (!ids.insert(ns, parsed->id).is_new) {
      return std::unexpected(DatError::duplicate_namespaced_id(options.label, parsed->id));
    }
    // `name` is an offset into names_. The NUL pushed after each name lets read() use c_str() plus
    // that offset.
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
  // Ids are unique here (checked above), so sorting by id gives a total order, which mark_pruned
  // needs.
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
  // Never waits on a FIFO put there since the listing; without following
  // links, neither a link nor anything but a regular file is read.
  const int fd =
      ::openat(fd_, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links_ ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(failed(errno));
  const dat::File file = dat::File::from_fd(fd);
  struct stat st;
  // Only when links are not followed is the opened file checked to still be regular.
  if (!follow_links_ && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    return std::unexpected(DatError::bad_input(fmt::format(
        "File {} is no longer a regular file", quote((path_ / name).native()))));
  }
  ByteBuffer content(listed.size);
  const auto out = content.writable();
  std::size_t used = 0;
  std::byte probe;
  // Reads to the listed size, then one byte more to find a file that grew.
  while (used <= out.size()) {
    const bool past = used == out.size();
    const ssize_t n = ::read(fd, past ? &probe : out.data() + used, past ? 1 : out.size() - used);
    if (n < 0) {
      // An interrupted read is retried without moving.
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
  // Each file is described by its listed id, type, pruned flag and size, and read on demand
  // through files.read.
  VDR_TRY_VOID(write_vra_entries(
      std::span<const File>(files.files()), options, writer,
      [&](const File& f) { return VraStreamEntry{label, f.id, f.type_code, f.pruned, f.size}; },
      [&](const File& f) { return files.read(f); }, progress));
  // The count includes pruned files.
  return files.files().size();
}

}  // namespace vandrel::dat
