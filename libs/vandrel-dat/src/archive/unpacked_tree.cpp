// The note unpack leaves beside a namespace's files, and an unpacked tree
// read back as the namespaces it holds.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "loose_names.hpp"
#include "target_directory.hpp"
#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/io/try.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"

namespace vandrel::dat {

using detail::is_native_name;
using detail::is_utf8;
using detail::listing_of;
using detail::named;
using detail::parse_hex;

// The label and a single line feed: read_loose_note takes back exactly one line, so the label must
// hold no line feed of its own.
std::string note_namespace_text(const LooseNote& note) { return note.label + "\n"; }

std::string note_pruned_text(const LooseNote& note) {
  std::string out;
  // Each pruned ID as eight uppercase hex digits and a line feed, in the order given; e.g. ID
  // 0x1A2B becomes "00001A2B\n". An empty list gives an empty text.
  for (const std::uint32_t id : note.pruned) out += fmt::format("{:08X}\n", id);
  return out;
}

namespace {

// A bad_input error that names the quoted path and says why it is not a note.
DatError bad_note(const std::filesystem::path& path, std::string_view why) {
  return DatError::bad_input(
      fmt::format("{} is not a note unpack writes: {}", quote(path.native()), why));
}

// The note's file `name` opened inside `dir`'s note directory, neither of
// them through a link: -1 with errno ENOENT when there is none.
DatResult<int> open_note_file(const std::filesystem::path& dir, const char* name) {
  const auto note_dir = dir / kNoteDirectory;
  // A missing directory means no note (-1), not an error; the note directory is then opened
  // relative to this descriptor.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    if (errno == ENOENT) return -1;
    return std::unexpected(named(dir, IoError::from_errno(errno)));
  }
  const dat::File dir_file = dat::File::from_fd(dir_fd);
  // O_NOFOLLOW makes a link at the note directory's name fail with ELOOP, which is reported as a
  // bad note rather than followed.
  const int note_fd =
      ::openat(dir_fd, kNoteDirectory.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (note_fd < 0) {
    // No note directory means no note.
    if (errno == ENOENT) return -1;
    if (errno == ELOOP) return std::unexpected(bad_note(note_dir, "a symbolic link"));
    return std::unexpected(named(note_dir / name, IoError::from_errno(errno)));
  }
  const dat::File note_file = dat::File::from_fd(note_fd);
  // Never waits on a FIFO.
  const int fd = ::openat(note_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // ELOOP here means the file's own name is a symbolic link.
  if (fd < 0 && errno == ELOOP) return std::unexpected(bad_note(note_dir / name, "a symbolic link"));
  // ENOENT falls through: fd is -1 with errno ENOENT, which read_note_file takes as an absent
  // file.
  if (fd < 0 && errno != ENOENT) {
    return std::unexpected(named(note_dir / name, IoError::from_errno(errno)));
  }
  return fd;
}

// A small file of the note, whole; none when it is absent.
DatResult<std::optional<std::string>> read_note_file(const std::filesystem::path& dir,
                                                     const char* name) {
  // A note of more than 64 MiB is refused: exactly 64 MiB is read, one byte more is too long.
  constexpr std::uint64_t kMostNoteBytes = std::uint64_t{64} << 20;
  const auto path = dir / kNoteDirectory / name;
  VDR_TRY(const int fd, open_note_file(dir, name));
  // An absent file is no error: the caller decides what absence means.
  if (fd < 0) return std::nullopt;
  const dat::File file = dat::File::from_fd(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(named(path, IoError::from_errno(errno)));
  // Only a regular file is read; a FIFO, device or directory is refused with its kind named.
  if (!S_ISREG(st.st_mode)) return std::unexpected(bad_note(path, detail::file_kind(st.st_mode)));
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
    // Reading stops once past the cap, so an overlong file is never read whole; the check below
    // then refuses it.
    if (text.size() > kMostNoteBytes) break;
  }
  if (text.size() > kMostNoteBytes) {
    return std::unexpected(DatError::bad_input(fmt::format("{} is too long", quote(path.native()))));
  }
  return text;
}

// Why unpack could not give the label a directory of its own, if it could
// not: a name must be one that a listing gives back as it is, and one that
// unpack's own rule gives.
std::optional<std::string> unusable_label(std::string_view label) {
  // Checked in turn: UTF-8, then no byte below 0x20 and no DEL, then a name from
  // namespace_dir_name; the first failure is the reason given.
  if (!is_utf8(label)) return fmt::format("the label {} is not UTF-8", quote(label));
  for (const char c : label) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return fmt::format("the label {} holds a control character", quote(label));
    }
  }
  if (!detail::namespace_dir_name(label)) {
    return fmt::format("the label {} gives unpack no directory name", quote(label));
  }
  return std::nullopt;
}

}  // namespace

DatResult<std::optional<LooseNote>> read_loose_note(const std::filesystem::path& dir) {
  const auto note_dir = dir / kNoteDirectory;
  const auto label_path = note_dir / "namespace";
  VDR_TRY(auto label_text, read_note_file(dir, "namespace"));
  if (!label_text) return std::nullopt;
  // Exactly one line: not empty, ending with a line feed, and that line feed being the only one;
  // "a\n" passes, "a" and "a\nb\n" do not.
  if (label_text->empty() || label_text->back() != '\n' ||
      label_text->find('\n') != label_text->size() - 1) {
    return std::unexpected(bad_note(label_path, "expected one line"));
  }
  label_text->pop_back();
  // The label must both make a valid namespace and be usable as unpack's directory name.
  if (auto valid = ResourceNamespace::make(*label_text); !valid) {
    return std::unexpected(DatError::in_context(
        fmt::format("{} names no valid namespace", quote(label_path.native())), valid.error()));
  }
  if (auto why = unusable_label(*label_text)) return std::unexpected(bad_note(label_path, *why));
  LooseNote note{std::move(*label_text), {}};
  const auto pruned_path = note_dir / "pruned";
  VDR_TRY(const auto pruned_text, read_note_file(dir, "pruned"));
  if (pruned_text) {
    std::string_view rest = *pruned_text;
    // Each line must be exactly eight hex digits and a line feed; "0000ABCD\n" gives 0xABCD, and
    // an empty file gives no IDs. Order and repeats are not checked.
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
    const std::function<void(const std::filesystem::path&)>& skipped,
    const std::function<void(const std::filesystem::path&, std::string_view)>& not_regular) {
  // Lists one directory as one namespace, with skipped and non-regular names reported as full
  // paths joined to that directory.
  const auto list_one = [&](const std::filesystem::path& path,
                            std::string label) -> DatResult<UnpackedNamespace> {
    VDR_TRY(auto files, LooseDirectory::list(
                            path, {.label = label,
                                   .skipped = [&](std::string_view name) {
                                     if (skipped) skipped(path / name);
                                   },
                                   .name_files = true,
                                   .refuse_native = true,
                                   .not_regular =
                                       [&](std::string_view name, std::string_view what) {
                                         if (not_regular) not_regular(path / name, what);
                                       }}));
    return UnpackedNamespace{std::move(label), std::move(files)};
  };
  std::vector<UnpackedNamespace> out;

  VDR_TRY(auto note, read_loose_note(dir));
  // A note in the directory itself makes the whole directory one namespace; a namespace asked for
  // on top of it is an error, since the note already names one.
  if (note) {
    if (namespace_label) return std::unexpected(DatError::namespace_not_applicable_to_directory(dir));
    VDR_TRY(auto one, list_one(dir, note->label));
    // The IDs the note records as pruned are marked on the listed files.
    one.files.mark_pruned(note->pruned);
    out.push_back(std::move(one));
    return out;
  }

  // Without a note: loose files make one namespace; otherwise the
  // subdirectories with notes are the namespaces.
  std::vector<std::string> subdirs;
  bool has_loose_files = false;
  {
    // The listing's scope closes it before any namespace is listed.
    VDR_TRY(auto listing, listing_of(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    const int fd = ::dirfd(listing.get());
    for (;;) {
      // Reset so that a null from readdir can tell the end of the listing from a failure.
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        if (errno != 0) return std::unexpected(named(dir, IoError::from_errno(errno)));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || name == kNoteDirectory) continue;
      struct stat st;
      // Names that cannot be examined are passed over; links are examined, not followed.
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        subdirs.emplace_back(name);
      } else {
        // A non-UTF-8 name is parsed as empty. Any name other than one parse_loose_name accepts
        // without error yet yields nothing for, and that is not a native name, counts as a loose
        // file, even one it rejects.
        const auto parsed = parse_loose_name(is_utf8(name) ? name : std::string_view{});
        if (!parsed || *parsed || is_native_name(name)) has_loose_files = true;
      }
    }
  }
  if (has_loose_files) {
    // Loose files carry no note, so the namespace must be given.
    if (!namespace_label) return std::unexpected(DatError::namespace_missing_in_directory(dir));
    VDR_TRY(auto one, list_one(dir, std::string(*namespace_label)));
    out.push_back(std::move(one));
    return out;
  }

  // Sorted so namespaces come out in name order whatever order readdir gives, and a repeated label
  // is blamed on the earlier directory.
  std::sort(subdirs.begin(), subdirs.end());
  std::vector<std::string> label_dirs;
  for (const auto& name : subdirs) {
    const auto path = dir / name;
    VDR_TRY(auto sub_note, read_loose_note(path));
    if (!sub_note) continue;
    // Subdirectories with notes already name their namespaces, so one asked for does not apply.
    if (namespace_label) return std::unexpected(DatError::namespace_not_applicable_to_directory(dir));
    // label_dirs runs beside out, so label_dirs[k] is the directory that gave out[k].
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
  // No loose files and no subdirectory with a note.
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
