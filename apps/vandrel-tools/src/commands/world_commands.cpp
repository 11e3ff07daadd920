// db and dump: every decoded record of the archives, as one SQLite database
// or as the JSON lines of one table. Damaged records are left out with a
// "skip: …" line on standard error; the rest is written, then the command
// fails with "records that could not be read: {}".

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "io/output_file.hpp"
#include "io/progress_line.hpp"
#include "io/standard_output.hpp"
#include "support/text.hpp"
#include "vandrel/dat/archive/world_rows.hpp"
#include "vandrel/db/side_files.hpp"
#include "vandrel/db/world_object_lines.hpp"
#include "vandrel/db/world_database_writer.hpp"

namespace vandrel::tools {
namespace {

std::expected<std::vector<dat::Archive>, Report> open_all(const std::vector<Path>& paths) {
  std::vector<dat::Archive> archives;
  archives.reserve(paths.size());
  for (const Path& path : paths) {
    auto archive = dat::Archive::open(path);
    if (!archive) return std::unexpected(Report(std::move(archive.error())));
    archives.push_back(std::move(*archive));
  }
  return archives;
}

std::vector<const dat::Archive*> pointers(const std::vector<dat::Archive>& archives) {
  std::vector<const dat::Archive*> out;
  for (const auto& archive : archives) out.push_back(&archive);
  return out;
}

CommandResult skipped_records(std::uint64_t skipped) {
  if (skipped == 0) return {};
  return std::unexpected(Report(fmt::format("records that could not be read: {}", skipped)));
}

// Rows go out in blocks; a notice goes out after the rows before it.
class JsonLinesSink final : public dat::WorldRowSink {
 public:
  explicit JsonLinesSink(StandardOutput& out) : out_(out) {}
  bool row(dat::WorldTable table, std::span<const dat::WorldValue> values) override {
    dat::append_world_row_json(text_, table, values);
    if (text_.size() >= kBlock) return flush_text();
    return true;
  }
  void skip(std::string_view notice) override {
    flush_text();
    write_error(fmt::format("{}\n", notice));
  }
  bool takes_json() const override { return true; }
  bool rows_json(std::string_view lines) override {
    if (!text_.empty() && !flush_text()) return false;
    out_.write(lines);
    return !out_.error();
  }
  // False once standard output has failed.
  bool flush_text() {
    out_.write(text_);
    text_.clear();
    return !out_.error();
  }

 private:
  static constexpr std::size_t kBlock = 256 << 10;
  StandardOutput& out_;
  std::string text_;
};

// SQLite writes the file by position: a pipe or device cannot take it (and a
// FIFO's open would wait for a reader), so one there is refused unopened.
Report special_file_refusal(const Path& output) {
  return Report(
      fmt::format("could not write {}: a database needs a regular file", quote(output.native())));
}

// The walk's progress on one line, begun anew for each pass (an archive's
// entries, then its records).
class WorldProgress {
 public:
  void operator()(std::string_view unit, const dat::Progress& progress) {
    if (!line_ || unit != unit_ || progress.total != total_) {
      line_.reset();
      line_.emplace(progress.total, 0, unit);
      unit_ = unit;
      total_ = progress.total;
    }
    line_->update(progress.done, 0);
  }
  void erase() {
    if (line_) line_->erase();
  }

 private:
  std::optional<ProgressLine> line_;
  std::string_view unit_;
  std::uint64_t total_ = 0;
};

dat::WorldRowOptions options_of(const std::optional<std::string>& namespace_label,
                                std::optional<unsigned> threads, dat::WorldTableSet tables,
                                WorldProgress& progress) {
  dat::WorldRowOptions options;
  options.tables = tables;
  options.namespace_label = namespace_label;
  options.threads = thread_count(threads);
  options.progress = [&progress](std::string_view unit, const dat::Progress& at) {
    progress(unit, at);
  };
  return options;
}

// With --append, the database at the output is copied and added to; one with
// a log or journal beside it is refused rather than copied without it.
std::expected<std::optional<Path>, Report> database_to_append(const Db& args,
                                                              const OutputFile& out) {
  if (!args.append) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(out.target(), error)) return std::nullopt;
  for (const auto& side : db::side_files(out.target())) {
    if (std::filesystem::exists(side, error)) {
      return std::unexpected(Report(fmt::format(
          "could not write {}: {} lies beside it (open the database with sqlite3 once to apply "
          "or roll it back)",
          quote(args.output.native()), quote(side.native()))));
    }
  }
  return out.target();
}

}  // namespace

CommandResult run_db(const Db& args) {
  if (names_standard_output(args.output)) {
    return std::unexpected(
        Report(standard_output_refusal("db", "SQLite writes a database by position in a file")));
  }
  auto archives = open_all(args.inputs);
  if (!archives) return std::unexpected(std::move(archives.error()));
  for (const auto& archive : *archives) {
    if (auto refused = refuse_archive_being_read(args.output, &archive.path()); !refused) {
      return refused;
    }
  }
  auto opened = OutputFile::open_regular(args.output);
  if (!opened) {
    return std::unexpected(std::move(opened.error()).context(
        fmt::format("could not write {}", quote(args.output.native()))));
  }
  if (!*opened) return std::unexpected(special_file_refusal(args.output));
  OutputFile& out = **opened;
  auto append_to = database_to_append(args, out);
  if (!append_to) return std::unexpected(std::move(append_to.error()));
  const auto all = pointers(*archives);
  WorldProgress progress;
  auto counts = db::write_world_database(
      out.fd(), all,
      options_of(args.namespace_label, args.threads, dat::kAllWorldTables, progress),
      [](std::string_view notice) { write_error(fmt::format("{}\n", notice)); },
      *append_to ? &**append_to : nullptr);
  progress.erase();
  if (!counts) return std::unexpected(Report(std::move(counts.error())));
  // An older database's log beside the output would be applied to the new file.
  if (auto removed = db::remove_side_files(out.target()); !removed) {
    return std::unexpected(Report(std::move(removed.error()))
                               .context(fmt::format("could not write {}",
                                                    quote(args.output.native()))));
  }
  if (auto committed = out.commit(); !committed) {
    return std::unexpected(std::move(committed.error()).context(
        fmt::format("could not write {}", quote(args.output.native()))));
  }
  print_out("Wrote {} rows in {} tables to {}\n", counts->total_rows(), dat::kWorldTableCount,
            quote(args.output.native()));
  return skipped_records(counts->skipped);
}

namespace {

// A table or view the database makes beyond the world rows: the database is
// built in a file without a name, and the object read back from it.
CommandResult dump_database_object(const Dump& args, std::span<const dat::Archive* const> all) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(Report(fmt::format("could not make a temporary database in {}: {}",
                                              quote(dir.native()), std::strerror(errno))));
  }
  const auto close_fd = [fd] { ::close(fd); };
  WorldProgress progress;
  auto counts = db::write_world_database(
      fd, all, options_of(args.namespace_label, args.threads, dat::kAllWorldTables, progress),
      [](std::string_view notice) { write_error(fmt::format("{}\n", notice)); });
  progress.erase();
  if (!counts) {
    close_fd();
    return std::unexpected(Report(std::move(counts.error())));
  }
  StandardOutput& out = StandardOutput::get();
  auto read = db::read_world_object(fd, args.table, [&out](std::string_view lines) {
    out.write(lines);
    return !out.error();
  });
  close_fd();
  out.flush();
  if (!read) return std::unexpected(Report(std::move(read.error())));
  if (out.error()) return std::unexpected(Report(*out.error()));
  return skipped_records(counts->skipped);
}

}  // namespace

CommandResult run_dump(const Dump& args) {
  const auto table = dat::world_table_named(args.table);
  const auto objects = db::world_object_names();
  if (!table && std::ranges::find(objects, args.table) == objects.end()) {
    return std::unexpected(Report(fmt::format("no table {}", quote(args.table))));
  }
  auto archives = open_all(args.inputs);
  if (!archives) return std::unexpected(std::move(archives.error()));
  if (!table) return dump_database_object(args, pointers(*archives));
  StandardOutput& out = StandardOutput::get();
  JsonLinesSink sink(out);
  const auto all = pointers(*archives);
  WorldProgress progress;
  auto counts = dat::write_world_rows(
      all,
      options_of(args.namespace_label, args.threads, dat::world_table_bit(*table), progress),
      sink);
  progress.erase();
  // What was produced goes out also when the run ends with an error.
  sink.flush_text();
  out.flush();
  if (!counts) return std::unexpected(Report(std::move(counts.error())));
  if (out.error()) return std::unexpected(Report(*out.error()));
  return skipped_records(counts->skipped);
}

}  // namespace vandrel::tools
