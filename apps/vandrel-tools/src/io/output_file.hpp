#pragma once
// OutputFile: the one way the tool writes a file.
//
// - An absent target or a regular file: the bytes go to a new temporary file
//   in the target's directory, which commit() syncs, renames over the target
//   and follows with a sync of the directory. A replaced file keeps its
//   permission bits; one the user may not write is refused with the error a
//   plain open would give.
// - A symbolic link is followed (through every hop) and the rule applies to
//   its final target; the link stays a link.
// - A character device, FIFO or socket is opened and written straight into.
// - The archive the command reads (same device and inode) is refused before
//   anything is written.
// Until commit() succeeds the target is untouched. The temporary file is
// removed on failure, on destruction, and when SIGINT, SIGTERM or SIGHUP ends
// the process (which then dies of that signal); any number of temporary files
// may be alive at once, in any threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

#include "support/report.hpp"

namespace vandrel::tools {

// Whether commit() syncs the file and its directory before and after the
// rename (`synced`), or leaves that to the caller (`deferred`), who writes
// many files and syncs the file system once at the end.
enum class Durability { synced, deferred };

// How far the written bytes run ahead of the last write-back started (see
// OutputFile::write_behind).
inline constexpr std::uint64_t kWriteBehindStep = 32ull << 20;

}  // namespace vandrel::tools
namespace vandrel::common {
class WriteBehind;
}  // namespace vandrel::common
namespace vandrel::tools {

struct TemporarySlot;  // an entry of the registry the signal handler reads

class OutputFile {
 public:
  // Opens `path` for writing under the rules above; `reading` (may be null)
  // is the archive the command reads. Errors: "Refusing to overwrite the
  // archive being read: {:?}", or the system's error text alone.
  [[nodiscard]] static std::expected<OutputFile, Report> open(
      const std::filesystem::path& path, const std::filesystem::path* reading = nullptr,
      Durability durability = Durability::synced);

  // Like open(), for a writer that needs a file taking positioned writes: a
  // device, FIFO or socket at `path` (links followed) is never opened, and
  // the result is then empty, for the caller to refuse in its own words.
  // Anything else it opens is a temporary file (is_temporary()).
  [[nodiscard]] static std::expected<std::optional<OutputFile>, Report> open_regular(
      const std::filesystem::path& path);

  // For writing many files into one tree: creates `name` (one path
  // component) in the directory open as `dir_fd`, which must stay open until
  // the file is committed or dropped. Nothing at `name` is ever followed or
  // written through: a symbolic link, FIFO, socket, device or file there is
  // replaced by the new file at commit (a replaced file keeps its permission
  // bits), and a directory there is refused (EISDIR). `shown` is the path
  // messages name, and the one the signal-time cleanup removes the temporary
  // file by.
  [[nodiscard]] static std::expected<OutputFile, Report> create_at(
      int dir_fd, const std::string& name, const std::filesystem::path& shown,
      const std::filesystem::path* reading = nullptr,
      Durability durability = Durability::deferred);

  // Appends the bytes (writing them behind); the report of a failure is the
  // system's error text.
  [[nodiscard]] std::expected<void, Report> write(std::span<const std::byte> bytes);
  // The descriptor written to, for stream writers and kernel copies. A
  // temporary file is a regular file, empty at first, that also takes
  // positioned reads and writes (a database is built in it); a device or
  // pipe may not (see is_temporary()).
  int fd() const { return fd_; }
  // Whether the bytes go to a temporary file that commit() makes the target.
  bool is_temporary() const { return anonymous_ || !temporary_.empty(); }
  // The file finally written: the target with every link followed.
  const std::filesystem::path& target() const { return target_; }

  // For large outputs written through fd(): tells that the bytes before
  // `end` are written. Once they are kWriteBehindStep past the last call
  // that acted, the disk's write-back of that run is started on a thread of
  // the file's own (the caller never waits for the disk), so that commit()
  // finds little left to sync. Nothing for a device or pipe or when
  // deferred; a failure is reported by commit().
  void write_behind(std::uint64_t end);

  // Flushes and syncs the file, renames it over the target and syncs the
  // directory (no syncs when deferred); for a device or pipe, closes it. The
  // output is then final.
  [[nodiscard]] std::expected<void, Report> commit();

  // Not committed: the temporary file is removed.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

 private:
  OutputFile() = default;
  // open() and open_regular(): empty for a special file when not `special_files`.
  static std::expected<std::optional<OutputFile>, Report> open_path(
      const std::filesystem::path& path, const std::filesystem::path* reading,
      Durability durability, bool special_files);
  std::expected<void, Report> commit_anonymous();
  // Makes the file written until commit: an unnamed one when the target is
  // new, else the named temporary file.
  std::expected<void, Report> create_file(mode_t mode, bool keep_mode,
                                          const std::filesystem::path& shown_dir);
  // Makes the named temporary file beside target_ (in dir_fd_), registered
  // for the signal-time cleanup under `shown_dir`.
  std::expected<void, Report> create_temporary(mode_t mode, const std::filesystem::path& shown_dir);
  std::expected<void, Report> sync_target_directory() const;
  void discard() noexcept;

  int fd_ = -1;
  // The directory target_ and temporary_ are relative to, when they are.
  int dir_fd_ = -100;  // AT_FDCWD
  std::filesystem::path target_;
  std::string temporary_;  // empty when writing straight into the target
  // A file without a name yet (O_TMPFILE) that commit() links in as the
  // target; it vanishes by itself if the process ends first.
  bool anonymous_ = false;
  TemporarySlot* slot_ = nullptr;  // the temporary file's entry in the signal-time registry
  Durability durability_ = Durability::synced;
  std::uint64_t written_ = 0;  // bytes appended by write()
  std::unique_ptr<common::WriteBehind> behind_;  // made once the output grows large
};

// The whole output at once: open, write, commit.
[[nodiscard]] std::expected<void, Report> write_output_file(
    const std::filesystem::path& path, std::span<const std::byte> bytes,
    const std::filesystem::path* reading = nullptr);

// The refusal open() makes when `path` (links followed) is the file `reading`
// names; nothing when either does not exist. For commands that add context
// to write failures but must report the refusal unwrapped.
[[nodiscard]] std::expected<void, Report> refuse_archive_being_read(
    const std::filesystem::path& path, const std::filesystem::path* reading);

}  // namespace vandrel::tools
