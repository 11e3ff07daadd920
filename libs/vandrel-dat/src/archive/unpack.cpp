#include "vandrel/dat/archive/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "target_directory.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/common/write_behind.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/dat/io/byte_reader.hpp"
#include "vandrel/dat/vra/vra_format.hpp"
#include "vandrel/dat/archive/native_form.hpp"
#include "vandrel/dat/dat/file_type.hpp"

namespace vandrel::dat {
namespace {

// The output's file system is synced behind the writing each time another
// this many bytes are committed, which keeps the disk busy from the start.
constexpr std::uint64_t kSyncStep = 16ull << 20;
// Each file in flight holds a descriptor until its turn to be committed: the
// window stays well within the usual limit of open files.
constexpr std::size_t kMaxFilesInFlight = 256;
// A worker's batch: at most this many files, or about this many bytes.
constexpr std::size_t kUnpackBatchFiles = 16;
constexpr std::uint64_t kUnpackBatchBytes = 1u << 20;

// One entry's outcome: the file waiting to be committed, why the entry is
// skipped, or the write error that ends the run.
struct Unpacked {
  std::unique_ptr<PendingFile> file = {};
  std::optional<DatError> skip = {};
  std::optional<DatError> write_error = {};
  bool kept = false;  // something already lies at the name and is kept
};

// Whether anything (followed or not) lies at `name` in the directory.
bool name_taken(int dir_fd, const std::string& name) {
  struct stat st;
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool has_native_form(const ArchiveEntry& entry) {
  return entry.type_code == static_cast<std::uint32_t>(DatFileType::Texture) ||
         entry.type_code == static_cast<std::uint32_t>(DatFileType::Audio);
}

// A texture or sound in its native form (read whole: the form needs it all).
Unpacked unpack_native(const Archive& archive, const ArchiveEntry& entry, FileMaker& files,
                       int dir_fd, const std::string& dir_shown, bool keep) {
  Unpacked out;
  auto content = read_entry_content(archive, entry);
  if (!content) {
    out.skip = std::move(content.error());
    return out;
  }
  const NativeForm form =
      native_form_of_type(static_cast<DatFileType>(entry.type_code), entry.id, *content);
  const std::string name = fmt::format("{:08X}.{}", entry.id, form.extension);
  if (keep && name_taken(dir_fd, name)) return Unpacked{.kept = true};
  auto file = files.create(dir_fd, name, fmt::format("{}/{}", dir_shown, name));
  DatResult<void> written;
  if (file) written = (*file)->write(form.prefix_bytes());
  if (file && written) written = (*file)->write(form.body);
  if (!file || !written) {
    out.write_error = file ? std::move(written.error()) : std::move(file.error());
  } else {
    out.file = std::move(*file);
  }
  return out;
}

// The content as stored, streamed into the file.
Unpacked unpack_stored(const Archive& archive, const ArchiveEntry& entry, FileMaker& files,
                       int dir_fd, const std::string& dir_shown, bool keep) {
  Unpacked out;
  const std::string name = fmt::format("{:08X}.{:X}", entry.id, entry.type_code);
  if (keep && name_taken(dir_fd, name)) return Unpacked{.kept = true};
  auto file = files.create(dir_fd, name, fmt::format("{}/{}", dir_shown, name));
  if (!file) {
    out.write_error = std::move(file.error());
    return out;
  }
  // A failed write ends the read with its error, kept here.
  std::optional<DatError> write_failure;
  auto read = read_entry_pieces(archive, entry, [&](std::span<const std::byte> piece) {
    auto written = (*file)->write(piece);
    if (!written) write_failure = written.error();
    return written;
  });
  if (write_failure) {
    out.write_error = std::move(write_failure);
  } else if (!read) {
    out.skip = std::move(read.error());  // the partly written file is dropped
  } else {
    out.file = std::move(*file);
  }
  return out;
}

// The entries chosen by namespace and type, in index order.
DatResult<std::vector<ArchiveEntry>> choose_entries(const Archive& archive, EntryList& list,
                                                    const UnpackOptions& options) {
  // A DAT holds one namespace and ignores the namespace asked for.
  const bool is_vra = archive.vra() != nullptr;
  if (const NamespaceChoice ns(options.namespace_label); is_vra && !ns.parsed()) {
    return std::unexpected(ns.parsed().error());
  }
  std::vector<ArchiveEntry> chosen;
  for (const ArchiveEntry& entry : list.entries) {
    if (is_vra && options.namespace_label && list.label(entry) != *options.namespace_label) {
      continue;
    }
    if (!options.types.empty() &&
        std::find(options.types.begin(), options.types.end(), entry.type_code) ==
            options.types.end()) {
      continue;
    }
    chosen.push_back(entry);
  }
  list.entries = {};
  return chosen;
}

// One run over the chosen entries: the workers write, the consumer commits
// in index order.
class Run {
 public:
  Run(const Archive& archive, const EntryList& list, std::vector<ArchiveEntry> chosen,
      detail::Targets targets, const UnpackOptions& options, FileMaker& files,
      const UnpackCallbacks& callbacks)
      : archive_(archive), list_(list), chosen_(std::move(chosen)),
        repeated_(repeated_entries(chosen_)), targets_(std::move(targets)),
        options_(options), files_(files), callbacks_(callbacks) {
    for (const auto& entry : chosen_) progress_.bytes_total += entry.size;
    progress_.total = chosen_.size();
  }

  DatResult<UnpackSummary> operator()();

 private:
  DatResult<void> write_notes();
  DatResult<void> write_note_file(int dir_fd, const std::string& shown, const std::string& name,
                                  const std::string& text);
  Unpacked unpack_one(std::size_t i) const {
    if (repeated_[i]) return Unpacked{.skip = DatError::repeated_entry()};
    const ArchiveEntry& entry = chosen_[i];
    const int fd = targets_.fd_of(entry);
    const std::string& shown = targets_.shown_of(entry);
    if (options_.native && has_native_form(entry)) {
      return unpack_native(archive_, entry, files_, fd, shown, options_.keep_existing);
    }
    return unpack_stored(archive_, entry, files_, fd, shown, options_.keep_existing);
  }
  std::uint64_t cost(std::size_t i) const { return std::uint64_t{chosen_[i].size} + 4096; }
  // Commits a batch's files in order; false ends the run.
  bool commit(const common::IndexRange& batch, std::vector<Unpacked>& outs);
  // Tells the progress; false once the caller asks to stop, the run then failing.
  bool go_on();

  const Archive& archive_;
  const EntryList& list_;
  const std::vector<ArchiveEntry> chosen_;
  const std::vector<bool> repeated_;
  const detail::Targets targets_;
  const UnpackOptions& options_;
  FileMaker& files_;
  const UnpackCallbacks& callbacks_;
  Progress progress_;
  UnpackSummary summary_;
  std::optional<DatError> failure_;
  std::unique_ptr<common::WriteBehind> write_behind_;
};

bool Run::commit(const common::IndexRange& batch, std::vector<Unpacked>& outs) {
  for (std::size_t k = 0; k < outs.size(); ++k) {
    const ArchiveEntry& entry = chosen_[batch.begin + k];
    Unpacked& out = outs[k];
    ++progress_.done;
    progress_.bytes_done += entry.size;
    if (out.kept) {
      ++summary_.kept;
    } else if (out.skip) {
      const bool is_vra = archive_.vra() != nullptr;
      if (callbacks_.skip) {
        callbacks_.skip(entry_key(is_vra ? list_.label(entry) : std::string_view{}, entry.id),
                        *out.skip);
      }
      ++summary_.skipped;
    } else if (out.write_error) {
      failure_ = std::move(out.write_error);
      return false;
    } else if (auto committed = out.file->commit(); !committed) {
      failure_ = std::move(committed.error());
      return false;
    } else {
      ++summary_.written;
      if (write_behind_) write_behind_->advance(progress_.bytes_done);
    }
  }
  return go_on();
}

bool Run::go_on() {
  if (callbacks_.progress(progress_)) return true;
  failure_ = DatError::stopped();
  return false;
}

DatResult<UnpackSummary> Run::operator()() {
  const int dir_fd = targets_.base.fd();
  if (options_.sync) {
    write_behind_ = std::make_unique<common::WriteBehind>(
        kSyncStep, [dir_fd](std::uint64_t, std::uint64_t) {
          return ::syncfs(dir_fd) == 0 ? 0 : errno;
        });
  }
  const unsigned threads = common::resolve_threads(options_.threads);
  // Entries go to the workers a few at a time: a small file costs about what
  // handing it over between threads does.
  const auto batches = common::batch_ranges(
      chosen_.size(), [this](std::size_t i) { return cost(i); }, kUnpackBatchFiles, kUnpackBatchBytes);
  common::ordered_pipeline(
      std::span<const common::IndexRange>(batches),
      {.threads = threads,
       .max_items_in_flight = std::max<std::size_t>(
           1, std::min<std::size_t>(kMaxFilesInFlight / kUnpackBatchFiles, std::size_t{8} * threads)),
       .waiting = [this] { return go_on(); },
       .waiting_interval = kProgressInterval},
      [this](const common::IndexRange& batch) {
        std::uint64_t sum = 0;
        for (std::size_t i = batch.begin; i < batch.end; ++i) sum += cost(i);
        return sum;
      },
      [this](const common::IndexRange& batch) {
        std::vector<Unpacked> outs;
        outs.reserve(batch.size());
        for (std::size_t i = batch.begin; i < batch.end; ++i) {
          outs.push_back(unpack_one(i));
          // The run ends at a failed write: nothing after it is committed.
          if (outs.back().write_error) break;
        }
        return outs;
      },
      [this](const common::IndexRange& batch, std::vector<Unpacked>&& outs) {
        return commit(batch, outs);
      });
  const int behind_error = write_behind_ ? write_behind_->finish() : 0;
  if (failure_) {
    if (callbacks_.stopped) callbacks_.stopped(summary_);
    return std::unexpected(std::move(*failure_));
  }
  if (auto noted = write_notes(); !noted) {
    if (callbacks_.stopped) callbacks_.stopped(summary_);
    return std::unexpected(std::move(noted.error()));
  }
  if (!options_.sync) return summary_;
  // The files reach the disk together: the last sync of the file system.
  const int error = ::syncfs(dir_fd) == 0 ? behind_error : errno;
  if (error != 0) return std::unexpected(DatError::output(IoError::from_errno(error).text()));
  return summary_;
}

DatResult<void> Run::write_note_file(int dir_fd, const std::string& shown,
                                     const std::string& name, const std::string& text) {
  auto file = files_.create(dir_fd, name, fmt::format("{}/{}", shown, name));
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = (*file)->write(as_bytes(text)); !written) return written;
  return (*file)->commit();
}

// Each directory given one namespace's files gets the note that says which
// namespace, and which of its entries were pruned: what the file names
// cannot carry back to an archive. An entry of a dataset without a label
// gets none.
DatResult<void> Run::write_notes() {
  std::vector<LooseNote> notes(list_.labels.size());
  for (std::size_t i = 0; i < chosen_.size(); ++i) {
    const ArchiveEntry& entry = chosen_[i];
    if (entry.namespace_index < notes.size() && is_pruned(archive_, entry) && !repeated_[i]) {
      notes[entry.namespace_index].pruned.push_back(entry.id);
    }
  }
  for (std::uint32_t k = 0; k < notes.size(); ++k) {
    if (!targets_.used[k]) continue;
    notes[k].label = list_.labels[k];
    std::sort(notes[k].pruned.begin(), notes[k].pruned.end());
    const std::string shown =
        fmt::format("{}/{}", targets_.shown_of_namespace(k), kNoteDirectory);
    auto dir = detail::open_subdirectory(targets_.fd_of_namespace(k), std::string(kNoteDirectory),
                                         shown);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (auto written = write_note_file(dir->fd(), shown, "namespace", note_namespace_text(notes[k]));
        !written) {
      return written;
    }
    if (notes[k].pruned.empty()) {
      // A note of an earlier unpack into the same directory must not stay.
      if (::unlinkat(dir->fd(), "pruned", 0) != 0 && errno != ENOENT) {
        return std::unexpected(DatError::output(IoError::from_errno(errno).text()));
      }
    } else if (auto written = write_note_file(dir->fd(), shown, "pruned", note_pruned_text(notes[k]));
               !written) {
      return written;
    }
  }
  // The files went to one directory per namespace: a note an earlier unpack
  // of one namespace left in the target itself would make the whole tree
  // read as that namespace alone, so it goes (a ".vandrel" that is no
  // directory of its own is not looked into).
  if (!targets_.per_namespace) return {};
  const int fd = ::openat(targets_.base.fd(), std::string(kNoteDirectory).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  const detail::Directory stale(fd);
  for (const char* name : {"namespace", "pruned"}) {
    if (::unlinkat(stale.fd(), name, 0) != 0 && errno != ENOENT) {
      return std::unexpected(DatError::output(IoError::from_errno(errno).text()));
    }
  }
  return {};
}

}  // namespace

DatResult<UnpackSummary> unpack(const Archive& archive, const UnpackOptions& options,
                                FileMaker& files, const UnpackCallbacks& callbacks) {
  auto listed = list_entries(archive);
  if (!listed) return std::unexpected(std::move(listed.error()));
  EntryList& list = *listed;
  auto chosen = choose_entries(archive, list, options);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const bool several_namespaces = archive.vra() != nullptr && !options.namespace_label &&
                                  archive.vra()->namespace_spans().size() > 1;
  auto targets = detail::open_targets(options.dir, list, *chosen, several_namespaces);
  if (!targets) return std::unexpected(std::move(targets.error()));
  return Run(archive, list, std::move(*chosen), std::move(*targets), options, files,
             callbacks)();
}

}  // namespace vandrel::dat
