// unpack: every entry of an archive written into a directory by the
// library's dat::unpack (which decides where every file goes), each file
// through the tool's output writer; the front end prints the skipped
// entries, the progress and the count.

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vandrel/dat/archive/unpack.hpp"
#include "commands/commands.hpp"
#include "io/output_file.hpp"
#include "io/progress_line.hpp"
#include "io/standard_output.hpp"
#include "support/text.hpp"

namespace vandrel::tools {
namespace {

// A file written through OutputFile. Its reports carry one message each;
// they go through the library as Output errors of the same text, in the
// context "could not write {path:?}" unless they name the path themselves
// (the refusals).
class OutputPending final : public dat::PendingFile {
 public:
  OutputPending(OutputFile file, std::string shown)
      : file_(std::move(file)), shown_(std::move(shown)) {}
  dat::DatResult<void> write(std::span<const std::byte> bytes) override {
    return pass(file_.write(bytes));
  }
  dat::DatResult<void> commit() override { return pass(file_.commit()); }

  static dat::DatError error_of(const Report& report, std::string_view shown) {
    if (report.is_refusal()) return dat::DatError::refusal(report.message());
    return dat::DatError::in_context(fmt::format("could not write {}", quote(shown)),
                                     dat::DatError::output(report.message()));
  }

 private:
  dat::DatResult<void> pass(std::expected<void, Report> done) {
    if (done) return {};
    return std::unexpected(error_of(done.error(), shown_));
  }
  OutputFile file_;
  std::string shown_;
};

// Files made by OutputFile::create_at (temporary files removed at a signal,
// the archive being read refused), synced by the library as a whole.
class OutputFileMaker final : public dat::FileMaker {
 public:
  explicit OutputFileMaker(const Path& archive) : archive_(archive) {}
  dat::DatResult<std::unique_ptr<dat::PendingFile>> create(int dir_fd, std::string_view name,
                                                           std::string_view shown) override {
    auto file = OutputFile::create_at(dir_fd, std::string(name), Path(shown), &archive_);
    if (!file) return std::unexpected(OutputPending::error_of(file.error(), shown));
    return std::make_unique<OutputPending>(std::move(*file), std::string(shown));
  }

 private:
  const Path& archive_;
};

}  // namespace

CommandResult run_unpack(const Unpack& args) {
  auto opened = dat::Archive::open(args.path);
  if (!opened) {
    // A system error names no file: say which archive it is about.
    if (opened.error().kind() == dat::DatErrorKind::Io) {
      return std::unexpected(Report::naming_system_error_once(opened.error())
                                 .context(fmt::format("could not read {}", quote(args.path.native()))));
    }
    return std::unexpected(std::move(opened.error()));
  }
  std::optional<ProgressLine> progress;
  OutputFileMaker files(args.path);
  dat::UnpackCallbacks callbacks{
      .progress =
          [&](const dat::Progress& at) {
            if (!progress) progress.emplace(at.total, at.bytes_total);
            progress->update(at.done, at.bytes_done);
          },
      .skip =
          [&](std::string_view key, const dat::DatError& why) {
            print_error("skip: {}: {}\n", key, why.message());
          },
      // The files written before a failure stay: say how many.
      .stopped =
          [&](const dat::UnpackSummary& done) {
            if (progress) progress->erase();
            print_out("Unpacked {} files into {} before stopping\n", done.written,
                      quote(args.dir.native()));
          },
  };
  auto unpacked = dat::unpack(*opened,
                              {.dir = args.dir,
                               .namespace_label = args.namespace_label,
                               .types = args.types,
                               .native = args.native,
                               .keep_existing = args.keep,
                               .threads = thread_count(args.threads)},
                              files, callbacks);
  if (!unpacked) {
    // The system's error names no path: say which directory it is about
    // (the refusals name it already).
    const auto& error = unpacked.error();
    if (error.kind() == dat::DatErrorKind::Io ||
        (error.kind() == dat::DatErrorKind::Output && !error.is_refusal())) {
      return std::unexpected(Report(unpacked.error())
                                 .context(fmt::format("could not unpack into {}",
                                                      quote(args.dir.native()))));
    }
    return std::unexpected(Report(unpacked.error()));
  }
  if (args.keep) {
    print_out("Unpacked {} files into {}, {} kept\n", unpacked->written, quote(args.dir.native()),
              unpacked->kept);
  } else {
    print_out("Unpacked {} files into {}\n", unpacked->written, quote(args.dir.native()));
  }
  if (unpacked->skipped != 0) {
    return std::unexpected(
        Report(fmt::format("entries that could not be read: {}", unpacked->skipped)));
  }
  return {};
}

}  // namespace vandrel::tools
