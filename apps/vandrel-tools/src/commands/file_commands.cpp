// export and extract: one archive file written to disk, as stored or in its
// native form (see native_form.hpp).

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "vandrel/dat/io/file.hpp"
#include "commands/commands.hpp"
#include "vandrel/dat/archive/native_form.hpp"
#include "io/output_file.hpp"
#include "io/standard_output.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace vandrel::tools {
namespace {

using ByteSpan = std::span<const std::byte>;

// Writes the pieces one after another through the output writer. The report
// of a failure is the system's error text alone, or the refusal to overwrite
// the archive being read.
CommandResult write_pieces(const Path& path, const Path& reading,
                           std::initializer_list<ByteSpan> pieces) {
  REPORT_TRY(OutputFile out, OutputFile::open(path, &reading));
  for (ByteSpan piece : pieces) REPORT_TRY_VOID(out.write(piece));
  return out.commit();
}

CommandResult write_bytes(const Path& path, const Path& reading, ByteSpan bytes) {
  return write_pieces(path, reading, {bytes});
}

// The opened archive, the parsed id and the file's bytes, or the report of
// the first step that failed.
struct Fetched {
  std::uint32_t id;
  dat::Bytes bytes;
  Path reading;  // the archive's path
};

std::expected<Fetched, Report> fetch(const Path& path, const std::string& id_text,
                                     const dat::NamespaceChoice& namespace_label) {
  auto opened = open_with_id(path, id_text);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto bytes = opened->archive.get_file_in_namespace(namespace_label, opened->id);
  if (!bytes) return std::unexpected(Report(bytes.error()));
  return Fetched{opened->id, std::move(*bytes), opened->archive.path()};
}

// Copies a packed entry stored as is from the archive into the output file
// inside the kernel, never holding it in memory.
CommandResult copy_stored_entry(const dat::VraReader& vra, const dat::VraEntry& entry,
                                OutputFile out) {
  REPORT_TRY_VOID(vra.check_entry_range(entry));
  const int fd = ::fcntl(out.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Report(dat::IoError::from_errno(errno)));
  dat::File into = dat::File::from_fd(fd);
  REPORT_TRY_VOID(vra.copy_stored_data(entry, into));
  REPORT_TRY_VOID(into.close());
  return out.commit();
}

// Writes a file's content to the output, named by default after the file and,
// in a packed archive, its namespace. Returns the output's path. A packed
// entry is looked up once: copied as stored when it is stored as is and the
// output is a new file, read and expanded otherwise.
std::expected<Path, Report> write_export(const dat::Archive& archive,
                                         const dat::NamespaceChoice& namespace_label, std::uint32_t id,
                                         const std::optional<Path>& output) {
  const auto* vra = archive.vra();
  if (!vra) {
    REPORT_TRY(dat::Bytes bytes, archive.get_file_in_namespace(namespace_label, id));
    const Path path = output ? *output : Path(dat::Archive::export_name(id, nullptr));
    REPORT_TRY_VOID(write_bytes(path, archive.path(), bytes));
    return path;
  }
  REPORT_TRY(auto entry, archive.get_vra_entry(namespace_label, id));
  const Path path = output ? *output : Path(dat::Archive::export_name(id, &*entry));
  if (entry->compressed()) {
    REPORT_TRY(dat::Bytes bytes, vra->read_entry_data(*entry));
    REPORT_TRY_VOID(write_bytes(path, archive.path(), bytes));
    return path;
  }
  REPORT_TRY(OutputFile out, OutputFile::open(path, &archive.path()));
  if (out.is_temporary()) {
    REPORT_TRY_VOID(copy_stored_entry(*vra, *entry, std::move(out)));
    return path;
  }
  REPORT_TRY(dat::Bytes bytes, vra->read_entry_data(*entry));
  REPORT_TRY_VOID(out.write(bytes));
  REPORT_TRY_VOID(out.commit());
  return path;
}

}  // namespace

CommandResult run_export(const Export& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint32_t id = opened->id;
  if (args.output && names_standard_output(*args.output)) {
    // The content alone: standard output carries no report line.
    auto bytes = opened->archive.get_file_in_namespace(
        dat::NamespaceChoice(args.namespace_label), id);
    if (!bytes) return std::unexpected(Report(bytes.error()));
    StandardOutput::get().write(
        {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
    return {};
  }
  auto output =
      write_export(opened->archive, dat::NamespaceChoice(args.namespace_label), id, args.output);
  if (!output) return std::unexpected(std::move(output.error()));
  print_out("Exported {:08X} to {}\n", id, quote(output->native()));
  return {};
}

CommandResult run_extract(const Extract& args) {
  auto fetched = fetch(args.path, args.id, dat::NamespaceChoice(args.namespace_label));
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const std::uint32_t id = fetched->id;
  const dat::NativeForm form = dat::native_form(id, fetched->bytes);
  if (args.output && names_standard_output(*args.output)) {
    // The file's bytes alone on standard output; the reason for a raw file
    // goes to standard error.
    if (!form.announcement.empty()) print_error("{}\n", form.announcement);
    for (ByteSpan piece : {form.prefix_bytes(), form.body}) {
      StandardOutput::get().write({reinterpret_cast<const char*>(piece.data()), piece.size()});
    }
    return {};
  }
  // Extracted files carry no namespace in their default names.
  const Path output =
      args.output ? *args.output : Path(fmt::format("{:08X}.{}", id, form.extension));
  // The reason for a raw file is given before the write, the native file
  // only once written.
  if (!form.announcement.empty()) print_out("{}\n", form.announcement);
  REPORT_TRY_VOID(write_pieces(output, fetched->reading, {form.prefix_bytes(), form.body}));
  if (form.extension == std::string_view("jpg")) {
    print_out("Extracted JPEG texture {:08X} to {}\n", id, quote(output.native()));
  } else if (form.extension == std::string_view("wav")) {
    print_out("Extracted WAV audio {:08X} to {}\n", id, quote(output.native()));
  }
  return {};
}

}  // namespace vandrel::tools
