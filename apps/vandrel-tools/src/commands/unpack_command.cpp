// unpack: every entry of an archive written into a directory, named as
// vra-pack reads them ("{ID:08X}.{TYPE:X}"), or with --native, textures and
// sounds in the form extract gives them.
//
// Workers read each entry and write it through the output writer to a
// temporary file beside its final name; the consumer commits (renames) the
// files in index order, so the directory ends the same for any thread count.
// No file is synced on its own: the file system is synced behind the writing
// and once more at the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/entry_walk.hpp"
#include "vandrel/tools/native_form.hpp"
#include "vandrel/tools/ordered_pipeline.hpp"
#include "vandrel/tools/output_file.hpp"
#include "vandrel/tools/progress_line.hpp"
#include "vandrel/tools/text.hpp"
#include "vandrel/tools/write_behind.hpp"

namespace vandrel::tools {
namespace {

using dat::IoError;

// The output's file system is synced behind the writing each time another
// this many bytes are committed, which keeps the disk busy from the start.
constexpr std::uint64_t kSyncStep = 16ull << 20;

// Writes the pieces to a temporary file beside the target, through the
// tool's output writer; the consumer commits it. Syncing is left to the end.
std::expected<OutputFile, Report> write_pending(const std::string& target,
                                                const std::filesystem::path& archive,
                                                std::span<const std::byte> prefix,
                                                std::span<const std::byte> body) {
  auto out = OutputFile::open(target, &archive, Durability::deferred);
  if (!out) return out;
  if (auto written = out->write(prefix); !written) return std::unexpected(written.error());
  if (auto written = out->write(body); !written) return std::unexpected(written.error());
  return out;
}

// The directory name of a namespace: its label with "/", ":" and "\" as "_".
std::string namespace_dir_name(std::string_view label) {
  std::string name(label);
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; },
                  '_');
  return name;
}

// One entry's outcome: the file waiting to be renamed, the entry's read
// error (a skip), or the write error that ends the run.
struct Unpacked {
  std::optional<OutputFile> file;
  std::optional<dat::DatError> read_error;
  std::optional<Report> write_error;
};

// Each file in flight holds a descriptor until its turn to be committed: the
// window stays well within the usual limit of open files.
constexpr std::size_t kMaxFilesInFlight = 256;
// A worker's batch: at most this many files, or about this many bytes.
constexpr std::size_t kBatchFiles = 16;
constexpr std::uint64_t kBatchBytes = 1u << 20;

}  // namespace

CommandResult run_unpack(const Unpack& args) {
  auto opened = Provider::open(args.path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Provider& provider = *opened;
  auto listed = list_entries(provider);
  if (!listed) return std::unexpected(Report(listed.error()));
  EntryList& list = *listed;

  // A DAT holds one namespace and ignores --namespace, as export does.
  const bool is_vra = provider.vra() != nullptr;
  if (const NamespaceArg ns(args.namespace_label); is_vra && !ns.parsed()) {
    return std::unexpected(Report(ns.parsed().error()));
  }
  std::vector<ArchiveEntry> chosen;
  for (const ArchiveEntry& entry : list.entries) {
    if (is_vra && args.namespace_label && list.label(entry) != *args.namespace_label) continue;
    if (!args.types.empty() &&
        std::find(args.types.begin(), args.types.end(), entry.type_code) == args.types.end()) {
      continue;
    }
    chosen.push_back(entry);
  }
  list.entries = {};

  std::error_code ec;
  std::filesystem::create_directories(args.dir, ec);
  if (ec) return std::unexpected(Report(IoError::from_errno(ec.value())));

  // One subdirectory per namespace for an archive of several.
  const bool per_namespace =
      is_vra && !args.namespace_label && provider.vra()->namespace_spans().size() > 1;
  std::vector<std::string> label_dirs(list.labels.size());
  const std::string base = args.dir.native().empty() ? "." : args.dir.native();
  for (std::size_t i = 0; i < list.labels.size(); ++i) {
    label_dirs[i] = base;
    if (!per_namespace) continue;
    label_dirs[i].push_back('/');
    label_dirs[i].append(namespace_dir_name(list.labels[i]));
    std::filesystem::create_directories(label_dirs[i], ec);
    if (ec) return std::unexpected(Report(IoError::from_errno(ec.value())));
  }

  auto target_of = [&](const ArchiveEntry& entry, const char* native_extension) {
    const std::string& dir =
        entry.namespace_index < label_dirs.size() ? label_dirs[entry.namespace_index] : base;
    if (native_extension) return fmt::format("{}/{:08X}.{}", dir, entry.id, native_extension);
    return fmt::format("{}/{:08X}.{:X}", dir, entry.id, entry.type_code);
  };
  auto key_of = [&](const ArchiveEntry& entry) {
    return entry_key(is_vra ? list.label(entry) : std::string_view{}, entry.id);
  };

  std::uint64_t total_bytes = 0;
  for (const auto& entry : chosen) total_bytes += entry.size;
  ProgressLine progress(chosen.size(), total_bytes);
  const unsigned threads = args.threads != 0 ? args.threads : online_cpus();

  // The directory's file system, synced behind the writing and at the end.
  const int dir_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  WriteBehind write_behind(kSyncStep, [dir_fd](std::uint64_t, std::uint64_t) {
    return dir_fd < 0 || ::syncfs(dir_fd) == 0 ? 0 : errno;
  });
  std::uint64_t files = 0;
  std::uint64_t skipped = 0;
  std::uint64_t done = 0;
  std::uint64_t bytes_done = 0;
  std::optional<Report> failure;
  const auto unpack_one = [&](const ArchiveEntry& entry) {
    Unpacked out;
    auto content = read_entry_content(provider, entry);
    if (!content) {
      out.read_error = std::move(content.error());
      return out;
    }
    const std::uint32_t kind = entry.id >> 24;
    const bool native = args.native && (kind == 0x06 || kind == 0x0A);
    const NativeForm form = native ? native_form(entry.id, *content) : NativeForm{};
    const std::string target = target_of(entry, native ? form.extension : nullptr);
    auto pending = write_pending(target, args.path, form.prefix_bytes(),
                                 native ? form.body : std::span<const std::byte>(*content));
    if (!pending) {
      out.write_error = std::move(pending.error());
    } else {
      out.file.emplace(std::move(*pending));
    }
    return out;
  };
  // Entries go to the workers a few at a time: a small file costs about what
  // handing it over between threads does.
  const auto cost = [&](std::size_t i) { return std::uint64_t{chosen[i].size} + 4096; };
  const auto batches = batch_ranges(chosen.size(), cost, kBatchFiles, kBatchBytes);
  ordered_pipeline(
      std::span<const IndexRange>(batches),
      {.threads = threads,
       .max_items_in_flight =
           std::max<std::size_t>(1, std::min<std::size_t>(kMaxFilesInFlight / kBatchFiles,
                                                          std::size_t{8} * threads))},
      [&](const IndexRange& batch) {
        std::uint64_t sum = 0;
        for (std::size_t i = batch.begin; i < batch.end; ++i) sum += cost(i);
        return sum;
      },
      [&](const IndexRange& batch) {
        std::vector<Unpacked> outs;
        outs.reserve(batch.size());
        for (std::size_t i = batch.begin; i < batch.end; ++i) {
          outs.push_back(unpack_one(chosen[i]));
          // The run ends at a failed write: nothing after it is committed.
          if (outs.back().write_error) break;
        }
        return outs;
      },
      [&](const IndexRange& batch, std::vector<Unpacked>&& outs) {
        for (std::size_t k = 0; k < outs.size(); ++k) {
          const ArchiveEntry& entry = chosen[batch.begin + k];
          Unpacked& out = outs[k];
          ++done;
          bytes_done += entry.size;
          if (out.read_error) {
            progress.erase();
            print_error("skip: {}: {}\n", key_of(entry), out.read_error->message());
            ++skipped;
          } else if (out.write_error) {
            failure = std::move(out.write_error);
            return false;
          } else if (auto renamed = out.file->commit(); !renamed) {
            failure = std::move(renamed.error());
            return false;
          } else {
            ++files;
            write_behind.advance(bytes_done);
          }
        }
        progress.update(done, bytes_done);
        return true;
      });
  progress.erase();
  const int behind_error = write_behind.finish();
  if (failure) {
    if (dir_fd >= 0) ::close(dir_fd);
    return std::unexpected(std::move(*failure));
  }

  // The files reach the disk together: the last sync of the file system.
  if (dir_fd >= 0) {
    const int synced = ::syncfs(dir_fd);
    const int error = synced == 0 ? behind_error : errno;
    ::close(dir_fd);
    if (error != 0) return std::unexpected(Report(IoError::from_errno(error)));
  }
  print_out("Unpacked {} files into {}\n", files, quote(args.dir.native()));
  if (skipped != 0) {
    return std::unexpected(Report(fmt::format("entries that could not be read: {}", skipped)));
  }
  return {};
}

}  // namespace vandrel::tools
