// vra-pack: packs a directory of loose "[ID].[TYPE]" files (both parts in
// hexadecimal) into one VRA archive under a single namespace.
//
// Two passes over the directory: the first lists it and settles everything
// that needs only names and metadata; the second reads the accepted files
// in index order and streams them into the archive, so memory does not
// depend on the directory's total size.
//
// The archive goes through the output writer, so a failed pack leaves a file
// already at the output path as it was. A ".dat" output is refused: every
// command would read it as a DAT archive.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/vra/vra_writer.hpp"
#include "io/archive_stream.hpp"
#include "commands/commands.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"
#include "io/file_io.hpp"
#include "io/output_file.hpp"
#include "io/standard_output.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace vandrel::tools {
namespace {

using dat::File;
using dat::IoError;

// "eor/cell" when the output's stem contains "cell" in any ASCII case,
// "eor/portal" otherwise.
std::string_view namespace_label_for(const Path& output) {
  auto stem = file_stem_of(output.native());
  if (stem && !stem->empty() && is_valid_utf8(*stem) &&
      ascii_lowercase(*stem).find("cell") != std::string::npos) {
    return dat::kCellNamespace;
  }
  return dat::kPortalNamespace;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// A file accepted by the listing: its ids, its size then, and its name (at
// `name` in the listing's name table, NUL-terminated).
struct Listed {
  std::uint32_t file_id;
  std::uint32_t type_id;
  std::uint64_t size;
  std::size_t name;
};

struct Listing {
  std::vector<Listed> files;  // in index order once listed
  std::string names;
};

// The most bytes one VRA entry holds.
constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFF;

// Lists the directory in the file system's order and checks everything that
// needs only names and metadata, in the order a reading pack meets it: the
// silent skips, the "Skipping" lines, the names' ids, a file's status and its
// size, then duplicate ids. The accepted files come back sorted by id.
std::expected<Listing, Report> list_input(DIR* dir, const Path& input, std::string_view label) {
  const int dir_fd = ::dirfd(dir);
  const auto ns = dat::ResourceNamespace::make(label);
  if (!ns) return std::unexpected(Report(ns.error()));
  dat::NamespacedIds ids;
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(Report(IoError::from_errno(errno)));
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
    const bool has_status = ::fstatat(dir_fd, entry->d_name, &st, 0) == 0;
    const int status_errno = errno;
    if (!listed_regular && !(has_status && S_ISREG(st.st_mode))) continue;

    const std::string_view name = is_valid_utf8(raw_name) ? raw_name : std::string_view{};
    auto parsed = parse_pack_file_name(name);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!*parsed) {
      print_out("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
      continue;
    }
    if (!has_status) return std::unexpected(Report(IoError::from_errno(status_errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxEntryBytes) {
      return std::unexpected(Report(fmt::format(
          "File {} is {} bytes; a VRA entry holds at most {} bytes",
          quote((input / raw_name).native()), size, kMaxEntryBytes)));
    }
    const auto [id, type_id] = **parsed;
    if (!ids.insert(*ns, id).is_new) {
      return std::unexpected(Report(dat::DatError::duplicate_namespaced_id(std::string(label), id)));
    }
    listing.files.push_back({id, type_id, size, listing.names.size()});
    listing.names.append(raw_name);
    listing.names.push_back('\0');
  }
  std::sort(listing.files.begin(), listing.files.end(),
            [](const Listed& a, const Listed& b) { return a.file_id < b.file_id; });
  return listing;
}

// A listed file's whole content, which must still have the size the listing
// saw: a file that shrank or grew since is an error naming it.
std::expected<ByteBuffer, Report> read_listed(int dir_fd, const char* name, std::uint64_t size,
                                              const Path& input) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(Report(IoError::from_errno(errno)));
  const File file = File::from_fd(fd);
  ByteBuffer content(size);
  const auto out = content.writable();
  std::size_t used = 0;
  std::byte probe;
  // Reads to the listed size, then one byte more to find a file that grew.
  while (used <= out.size()) {
    const bool past = used == out.size();
    const ssize_t n = ::read(fd, past ? &probe : out.data() + used, past ? 1 : out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Report(IoError::from_errno(errno)));
    }
    if (n == 0 && past) return content;
    if (n == 0 || past) break;
    used += static_cast<std::size_t>(n);
  }
  return std::unexpected(Report(fmt::format("File {} changed size while it was read",
                                            quote((input / name).native()))));
}

}  // namespace

std::expected<std::optional<PackFileName>, Report> parse_pack_file_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto id = parse_u32(name.substr(0, dot), 16);
  if (!id) {
    return std::unexpected(Report(fmt::format("Invalid hex ID in filename: {}", name),
                                  {std::string(parse_error_message(id.error()))}));
  }
  auto type_id = parse_u32(name.substr(dot + 1), 16);
  if (!type_id) {
    return std::unexpected(Report(fmt::format("Invalid hex Type ID in filename: {}", name),
                                  {std::string(parse_error_message(type_id.error()))}));
  }
  return PackFileName{*id, *type_id};
}

CommandResult run_vra_pack(const VraPack& args) {
  if (has_extension(args.output, "dat")) {
    return std::unexpected(Report(fmt::format(
        "Refusing to write a VRA archive to {}: a .dat path is opened as a DAT archive",
        quote(args.output.native()))));
  }
  if (args.namespace_label) {
    if (auto valid = dat::ResourceNamespace::make(*args.namespace_label); !valid) {
      return std::unexpected(Report(valid.error()));
    }
  }
  const std::string_view label =
      args.namespace_label ? std::string_view(*args.namespace_label) : namespace_label_for(args.output);
  const std::string output_text = quote(args.output.native());
  print_out("Packing files from {} into {}\n", quote(args.input.native()), output_text);

  DirHandle dir(::opendir(args.input.c_str()));
  if (!dir) {
    return std::unexpected(
        Report(IoError::from_errno(errno)).context("Failed to read input directory"));
  }
  auto listing = list_input(dir.get(), args.input, label);
  if (!listing) return std::unexpected(std::move(listing.error()));

  const int dir_fd = ::dirfd(dir.get());
  const StreamOptions options{.compress = args.compress, .threads = thread_count(args.threads)};
  auto written = write_streamed_archive(args.output, args.compress, {}, [&](dat::VraStreamWriter& writer) {
    return stream_entries(
        std::span<const Listed>(listing->files), options, writer,
        [&](const Listed& file) {
          return StreamEntry{label, file.file_id, file.type_id, false, file.size};
        },
        [&](const Listed& file) {
          return read_listed(dir_fd, listing->names.c_str() + file.name, file.size, args.input);
        });
  });
  if (!written) return written;
  print_out("Successfully packed {} files into {}\n", listing->files.size(), output_text);
  return {};
}

}  // namespace vandrel::tools
