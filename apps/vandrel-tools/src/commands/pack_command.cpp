// vra-pack: packs a directory of loose "[ID].[TYPE]" files (both parts in
// hexadecimal) into one VRA archive under a single namespace.
//
// The archive is written to a fresh temporary file beside the output and
// renamed over it only once complete, so a failed pack leaves an archive
// already at the output path as it was.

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
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

using dat::File;
using dat::IoError;

// The final component of a path, ignoring trailing slashes and "." components;
// none for a path without one (empty, "/", ".") or ending in "..".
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

// The file name without its extension: the text before its last dot, unless
// that dot starts the name.
std::optional<std::string_view> file_stem_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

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

// Whether the entry is a regular file, following symbolic links; an entry
// whose status cannot be read is not.
bool is_regular_file(const dirent& entry, const Path& path) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole content of a file, read to its end.
std::expected<std::vector<std::byte>, IoError> read_whole_file(const Path& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(file.error());
  // Sized from the metadata, so the usual file needs one allocation and no
  // copy; a file that grows meanwhile is still read to its end.
  std::vector<std::byte> content(file->len().value_or(0));
  std::size_t used = 0;
  std::byte probe[8192];
  for (;;) {
    const bool full = used == content.size();
    std::byte* at = full ? probe : content.data() + used;
    const std::size_t room = full ? sizeof probe : content.size() - used;
    const ssize_t n = ::read(file->fd(), at, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    if (full) content.insert(content.end(), probe, probe + n);
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return content;
}

// A temporary file beside the output, removed again unless it was renamed
// over the output.
class TemporaryOutput {
 public:
  // Creates the file exclusively, named after the output with a unique
  // suffix, with the mode a newly created file gets (0666 less the umask).
  static std::expected<std::pair<TemporaryOutput, File>, IoError> create(const Path& output) {
    const Path dir = output.parent_path();
    std::string name = output.filename().native();
    // Leaves room for the dot and the suffix within a file name's 255 bytes.
    if (name.size() > 200) name.resize(200);
    std::string pattern = (dir / ("." + name + ".tmp-XXXXXX")).native();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    TemporaryOutput temp{Path(pattern)};
    File file = File::from_fd(fd);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return std::unexpected(IoError::from_errno(errno));
    return std::pair{std::move(temp), std::move(file)};
  }

  TemporaryOutput(TemporaryOutput&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Renames the finished file over the output.
  std::expected<void, IoError> commit(const Path& output) {
    if (::rename(path_.c_str(), output.c_str()) != 0) {
      return std::unexpected(IoError::from_errno(errno));
    }
    path_.clear();
    return {};
  }

 private:
  explicit TemporaryOutput(Path path) : path_(std::move(path)) {}
  Path path_;
};

// Writes the archive into a temporary file and renames it over the output.
dat::DatResult<void> write_archive(dat::VraWriter writer, const Path& output) {
  auto created = TemporaryOutput::create(output);
  if (!created) return std::unexpected(dat::DatError(created.error()));
  auto& [temp, file] = *created;
  if (auto written = std::move(writer).write_to(std::move(file)); !written) return written;
  if (auto renamed = temp.commit(output); !renamed) {
    return std::unexpected(dat::DatError(renamed.error()));
  }
  return {};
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
  dat::VraWriter writer;
  writer.compress = args.compress;
  const std::string_view label = namespace_label_for(args.output);
  const std::string output_text = quote(args.output.native());
  fmt::print("Packing files from {} into {}\n", quote(args.input.native()), output_text);

  DirHandle dir(::opendir(args.input.c_str()));
  if (!dir) {
    return std::unexpected(
        Report(IoError::from_errno(errno)).context("Failed to read input directory"));
  }
  std::uint64_t packed = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(Report(IoError::from_errno(errno)));
      break;
    }
    const std::string_view raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..") continue;
    const Path path = args.input / raw_name;
    if (!is_regular_file(*entry, path)) continue;

    const std::string_view name = is_valid_utf8(raw_name) ? raw_name : std::string_view{};
    auto parsed = parse_pack_file_name(name);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!*parsed) {
      fmt::print("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
      continue;
    }
    const auto [id, type_id] = **parsed;
    auto content = read_whole_file(path);
    if (!content) return std::unexpected(Report(content.error()));
    if (auto added = writer.add(label, id, type_id, std::move(*content)); !added) {
      return std::unexpected(Report(added.error()));
    }
    ++packed;
  }
  dir.reset();

  if (auto written = write_archive(std::move(writer), args.output); !written) {
    return std::unexpected(Report(written.error()).context("Failed to write VRA file"));
  }
  fmt::print("Successfully packed {} files into {}\n", packed, output_text);
  return {};
}

}  // namespace vandrel::tools
