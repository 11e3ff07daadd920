// vra-pack: packs a directory of loose "[ID].[TYPE]" files (both parts in
// hexadecimal) into one VRA archive under a single namespace.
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
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/file_io.hpp"
#include "vandrel/tools/output_file.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/text.hpp"
#include "vandrel/tools/try.hpp"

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

// Whether the entry is a regular file, following symbolic links; an entry
// whose status cannot be read is not.
bool is_regular_file(const dirent& entry, const Path& path) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the archive through the output writer. Every failure is reported as
// the archive writer's I/O error is: its message, then the system's text.
CommandResult write_archive(dat::VraWriter writer, const Path& output) {
  const auto failed = [](Report report) {
    if (report.causes().empty()) {
      report = Report(fmt::format("IO error: {}", report.message()), {report.message()});
    }
    return std::unexpected(std::move(report).context("Failed to write VRA file"));
  };
  auto out = OutputFile::open(output);
  if (!out) return failed(std::move(out.error()));
  // The writer closes its own descriptor; the output file keeps the other.
  const int fd = ::fcntl(out->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Report(dat::DatError(IoError::from_errno(errno)))
                                         .context("Failed to write VRA file"));
  if (auto written = std::move(writer).write_to(File::from_fd(fd)); !written) {
    return std::unexpected(Report(written.error()).context("Failed to write VRA file"));
  }
  if (auto committed = out->commit(); !committed) return failed(std::move(committed.error()));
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
  if (has_extension(args.output, "dat")) {
    return std::unexpected(Report(fmt::format(
        "Refusing to write a VRA archive to {}: a .dat path is opened as a DAT archive",
        quote(args.output.native()))));
  }
  dat::VraWriter writer;
  writer.compress = args.compress;
  const std::string_view label = namespace_label_for(args.output);
  const std::string output_text = quote(args.output.native());
  print_out("Packing files from {} into {}\n", quote(args.input.native()), output_text);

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
      print_out("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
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

  REPORT_TRY_VOID(write_archive(std::move(writer), args.output));
  print_out("Successfully packed {} files into {}\n", packed, output_text);
  return {};
}

}  // namespace vandrel::tools
