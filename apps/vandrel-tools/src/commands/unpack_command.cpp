// unpack: every entry of an archive written into a directory, named as
// vra-pack reads them ("{ID:08X}.{TYPE:X}"), or with --native, textures and
// sounds (by their file type) in the form extract gives them.
//
// Nothing the archive says decides where a file lands: namespace labels
// become directory names only when each gives a distinct, ordinary name;
// every file is created relative to a descriptor of its directory, opened
// once, and replaces whatever was at its name (a symbolic link there is
// replaced, never followed); an entry repeating an earlier entry's
// namespace and id is skipped, so no file is written twice.
//
// Workers stream each entry through the output writer into a temporary file
// beside its final name; the consumer commits (renames) the files in index
// order, so the directory ends the same for any thread count. No file is
// synced on its own: the file system is synced behind the writing and once
// more at the end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vandrel/dat/io/io_error.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/dat/file_type.hpp"
#include "vandrel/dat/archive/native_form.hpp"
#include "vandrel/common/ordered_pipeline.hpp"
#include "vandrel/tools/output_file.hpp"
#include "vandrel/tools/progress_line.hpp"
#include "vandrel/tools/text.hpp"
#include "vandrel/common/write_behind.hpp"

namespace vandrel::tools {
namespace {

using dat::IoError;

// The output's file system is synced behind the writing each time another
// this many bytes are committed, which keeps the disk busy from the start.
constexpr std::uint64_t kSyncStep = 16ull << 20;

// An open directory, closed with the handle.
class Directory {
 public:
  Directory() = default;
  explicit Directory(int fd) : fd_(fd) {}
  Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Directory& operator=(Directory&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::unexpected<Report> system_error(int code) {
  return std::unexpected(Report(IoError::from_errno(code)));
}

// Opens the directory `name` in `parent`, making it when absent. Anything
// else there, a symbolic link included, is refused naming `shown`.
std::expected<Directory, Report> open_subdirectory(int parent, const std::string& name,
                                                   const std::string& shown) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return system_error(errno);
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(Report(fmt::format(
        "Refusing to unpack into {}: it exists and is not a directory", quote(shown))));
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  return Directory(fd);
}

// The directory name of a namespace: its label with "/", ":" and "\" as "_".
std::string namespace_dir_name(std::string_view label) {
  std::string name(label);
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; },
                  '_');
  return name;
}

// The directory name of each label in use (empty for the others), checked
// before anything is written: each must be an ordinary name of its own.
std::expected<std::vector<std::string>, Report> namespace_dir_names(
    const std::vector<std::string>& labels, const std::vector<bool>& used) {
  std::vector<std::string> names(labels.size());
  std::unordered_map<std::string, std::size_t> taken;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!used[i]) continue;
    std::string name = namespace_dir_name(labels[i]);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
      return std::unexpected(Report(fmt::format(
          "Refusing to unpack: namespace {} gives no usable directory name", quote(labels[i]))));
    }
    if (const auto [at, fresh] = taken.emplace(name, i); !fresh) {
      return std::unexpected(Report(fmt::format(
          "Refusing to unpack: namespaces {} and {} both give the directory name {}",
          quote(labels[at->second]), quote(labels[i]), quote(name))));
    }
    names[i] = std::move(name);
  }
  return names;
}

// Marks each entry whose namespace and id an earlier entry already has (a
// damaged index): its file would replace the earlier one's.
std::vector<bool> repeated_entries(std::span<const dat::ArchiveEntry> entries) {
  std::vector<bool> repeated(entries.size(), false);
  const auto key = [&](std::size_t i) {
    return std::uint64_t{entries[i].namespace_index} << 32 | entries[i].id;
  };
  // A sound index lists its entries by namespace (met in that order), then id.
  bool ascending = true;
  for (std::size_t i = 1; i < entries.size() && ascending; ++i) ascending = key(i - 1) < key(i);
  if (ascending) return repeated;
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
  for (std::size_t k = 1; k < order.size(); ++k) {
    // Entries without a readable namespace fail on their own.
    if (entries[order[k]].namespace_index == dat::ArchiveEntry::kInvalidNamespace) continue;
    if (key(order[k]) == key(order[k - 1])) repeated[order[k]] = true;
  }
  return repeated;
}

// One entry's outcome: the file waiting to be renamed, why the entry is
// skipped, or the write error that ends the run.
struct Unpacked {
  std::optional<OutputFile> file;
  std::optional<std::string> skip;
  std::optional<Report> write_error;
};


// Writes one entry into its directory: the content as stored, streamed, or
// with --native a texture or sound in its native form.
Unpacked unpack_entry(const dat::Archive& provider, const dat::ArchiveEntry& entry, bool native,
                      int dir_fd, const std::string& dir_shown, const Path& archive) {
  Unpacked out;
  const auto create = [&](std::string name) -> std::expected<OutputFile, Report> {
    const std::string shown = fmt::format("{}/{}", dir_shown, name);
    return OutputFile::create_at(dir_fd, name, shown, &archive);
  };
  if (native && (entry.type_code == static_cast<std::uint32_t>(dat::DatFileType::Texture) ||
                 entry.type_code == static_cast<std::uint32_t>(dat::DatFileType::Audio))) {
    auto content = dat::read_entry_content(provider, entry);
    if (!content) {
      out.skip = content.error().message();
      return out;
    }
    const dat::NativeForm form = dat::native_form_of_type(
        static_cast<dat::DatFileType>(entry.type_code), entry.id, *content);
    auto file = create(fmt::format("{:08X}.{}", entry.id, form.extension));
    std::expected<void, Report> written;
    if (file) written = file->write(form.prefix_bytes());
    if (file && written) written = file->write(form.body);
    if (!file || !written) {
      out.write_error = file ? std::move(written.error()) : std::move(file.error());
    } else {
      out.file.emplace(std::move(*file));
    }
    return out;
  }
  auto file = create(fmt::format("{:08X}.{:X}", entry.id, entry.type_code));
  if (!file) {
    out.write_error = std::move(file.error());
    return out;
  }
  // A failed write ends the read; its report is kept here.
  std::optional<Report> write_failure;
  auto read = dat::read_entry_pieces(provider, entry, [&](std::span<const std::byte> piece) {
    auto written = file->write(piece);
    if (written) return dat::DatResult<void>{};
    write_failure = std::move(written.error());
    return dat::DatResult<void>(std::unexpected(dat::DatError::other("write failed")));
  });
  if (write_failure) {
    out.write_error = std::move(write_failure);
  } else if (!read) {
    out.skip = read.error().message();  // the partly written file is dropped
  } else {
    out.file.emplace(std::move(*file));
  }
  return out;
}

// Each file in flight holds a descriptor until its turn to be committed: the
// window stays well within the usual limit of open files.
constexpr std::size_t kMaxFilesInFlight = 256;
// A worker's batch: at most this many files, or about this many bytes.
constexpr std::size_t kBatchFiles = 16;
constexpr std::uint64_t kBatchBytes = 1u << 20;

// Where the chosen entries go: DIR, or one subdirectory per namespace. Every
// check is made before anything is written.
struct Targets {
  Directory base;
  std::vector<Directory> namespace_dirs;  // per label index; unused ones closed
  std::vector<std::string> shown;         // per label index: the path messages give
  std::string base_shown;

  int fd_of(const dat::ArchiveEntry& entry) const {
    if (entry.namespace_index < namespace_dirs.size() &&
        namespace_dirs[entry.namespace_index].fd() >= 0) {
      return namespace_dirs[entry.namespace_index].fd();
    }
    return base.fd();
  }
  const std::string& shown_of(const dat::ArchiveEntry& entry) const {
    if (entry.namespace_index < shown.size() && !shown[entry.namespace_index].empty()) {
      return shown[entry.namespace_index];
    }
    return base_shown;
  }
};

std::expected<Targets, Report> open_targets(const Path& dir, const dat::EntryList& list,
                                            std::span<const dat::ArchiveEntry> chosen,
                                            bool several_namespaces) {
  std::vector<bool> used(list.labels.size(), false);
  std::size_t distinct = 0;
  for (const dat::ArchiveEntry& entry : chosen) {
    if (entry.namespace_index < used.size() && !used[entry.namespace_index]) {
      used[entry.namespace_index] = true;
      ++distinct;
    }
  }
  // Entries of several namespaces, by the archive's table or by their own
  // fields, go to one subdirectory each.
  const bool per_namespace = several_namespaces || distinct > 1;
  std::vector<std::string> names;
  if (per_namespace) {
    auto checked = namespace_dir_names(list.labels, used);
    if (!checked) return std::unexpected(std::move(checked.error()));
    names = std::move(*checked);
  }

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(Report(IoError::from_errno(ec.value())));
  Targets targets;
  targets.base_shown = dir.native().empty() ? "." : dir.native();
  const int base = ::open(targets.base_shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return system_error(errno);
  targets.base = Directory(base);
  if (!per_namespace) return targets;
  targets.namespace_dirs.resize(list.labels.size());
  targets.shown.resize(list.labels.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    targets.shown[i] = fmt::format("{}/{}", targets.base_shown, names[i]);
    auto opened = open_subdirectory(targets.base.fd(), names[i], targets.shown[i]);
    if (!opened) return std::unexpected(std::move(opened.error()));
    targets.namespace_dirs[i] = std::move(*opened);
  }
  return targets;
}

}  // namespace

CommandResult run_unpack(const Unpack& args) {
  auto opened = dat::Archive::open(args.path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const dat::Archive& provider = *opened;
  auto listed = dat::list_entries(provider);
  if (!listed) return std::unexpected(Report(listed.error()));
  dat::EntryList& list = *listed;

  // A DAT holds one namespace and ignores --namespace, as export does.
  const bool is_vra = provider.vra() != nullptr;
  if (const dat::NamespaceChoice ns(args.namespace_label); is_vra && !ns.parsed()) {
    return std::unexpected(Report(ns.parsed().error()));
  }
  std::vector<dat::ArchiveEntry> chosen;
  for (const dat::ArchiveEntry& entry : list.entries) {
    if (is_vra && args.namespace_label && list.label(entry) != *args.namespace_label) continue;
    if (!args.types.empty() &&
        std::find(args.types.begin(), args.types.end(), entry.type_code) == args.types.end()) {
      continue;
    }
    chosen.push_back(entry);
  }
  list.entries = {};
  const std::vector<bool> repeated = repeated_entries(chosen);

  auto opened_targets = open_targets(
      args.dir, list, chosen,
      is_vra && !args.namespace_label && provider.vra()->namespace_spans().size() > 1);
  if (!opened_targets) return std::unexpected(std::move(opened_targets.error()));
  const Targets& targets = *opened_targets;
  const auto key_of = [&](const dat::ArchiveEntry& entry) {
    return dat::entry_key(is_vra ? list.label(entry) : std::string_view{}, entry.id);
  };

  std::uint64_t total_bytes = 0;
  for (const auto& entry : chosen) total_bytes += entry.size;
  ProgressLine progress(chosen.size(), total_bytes);
  const unsigned threads = args.threads != 0 ? args.threads : common::online_cpus();

  // The directory's file system, synced behind the writing and at the end.
  const int dir_fd = targets.base.fd();
  common::WriteBehind write_behind(kSyncStep, [dir_fd](std::uint64_t, std::uint64_t) {
    return ::syncfs(dir_fd) == 0 ? 0 : errno;
  });
  std::uint64_t files = 0;
  std::uint64_t skipped = 0;
  std::uint64_t done = 0;
  std::uint64_t bytes_done = 0;
  std::optional<Report> failure;
  const auto unpack_one = [&](std::size_t i) {
    if (repeated[i]) {
      Unpacked out;
      out.skip = "occurs twice in the index";
      return out;
    }
    const dat::ArchiveEntry& entry = chosen[i];
    return unpack_entry(provider, entry, args.native, targets.fd_of(entry),
                        targets.shown_of(entry), args.path);
  };
  // Entries go to the workers a few at a time: a small file costs about what
  // handing it over between threads does.
  const auto cost = [&](std::size_t i) { return std::uint64_t{chosen[i].size} + 4096; };
  const auto batches = common::batch_ranges(chosen.size(), cost, kBatchFiles, kBatchBytes);
  common::ordered_pipeline(
      std::span<const common::IndexRange>(batches),
      {.threads = threads,
       .max_items_in_flight =
           std::max<std::size_t>(1, std::min<std::size_t>(kMaxFilesInFlight / kBatchFiles,
                                                          std::size_t{8} * threads))},
      [&](const common::IndexRange& batch) {
        std::uint64_t sum = 0;
        for (std::size_t i = batch.begin; i < batch.end; ++i) sum += cost(i);
        return sum;
      },
      [&](const common::IndexRange& batch) {
        std::vector<Unpacked> outs;
        outs.reserve(batch.size());
        for (std::size_t i = batch.begin; i < batch.end; ++i) {
          outs.push_back(unpack_one(i));
          // The run ends at a failed write: nothing after it is committed.
          if (outs.back().write_error) break;
        }
        return outs;
      },
      [&](const common::IndexRange& batch, std::vector<Unpacked>&& outs) {
        for (std::size_t k = 0; k < outs.size(); ++k) {
          const dat::ArchiveEntry& entry = chosen[batch.begin + k];
          Unpacked& out = outs[k];
          ++done;
          bytes_done += entry.size;
          if (out.skip) {
            progress.erase();
            print_error("skip: {}: {}\n", key_of(entry), *out.skip);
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
  if (failure) return std::unexpected(std::move(*failure));

  // The files reach the disk together: the last sync of the file system.
  const int error = ::syncfs(dir_fd) == 0 ? behind_error : errno;
  if (error != 0) return std::unexpected(Report(IoError::from_errno(error)));
  print_out("Unpacked {} files into {}\n", files, quote(args.dir.native()));
  if (skipped != 0) {
    return std::unexpected(Report(fmt::format("entries that could not be read: {}", skipped)));
  }
  return {};
}

}  // namespace vandrel::tools
