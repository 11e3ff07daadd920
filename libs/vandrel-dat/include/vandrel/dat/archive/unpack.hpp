#pragma once
// unpack: every entry of an archive written into a directory, named
// "{ID:08X}.{TYPE:X}" (the names the packer reads), or with `native`,
// textures and sounds (by their file type) in their native form.
//
//   dat::PlainFileMaker files;
//   auto summary = dat::unpack(archive, {.dir = "out"}, files);
//
// Nothing the archive says decides where a file lands: namespace labels
// become directory names only when each gives a distinct, ordinary name
// (checked before anything is written); every file is created relative to a
// descriptor of its directory, opened once, and a namespace directory that
// is a link or not a directory is refused; an entry repeating an earlier
// entry's namespace and id is skipped, so no file is written twice. Content
// is streamed through fixed buffers, whatever size an entry declares.
//
// Each directory given one namespace's files also gets the note of
// loose_files.hpp (".vandrel/namespace", and ".vandrel/pruned" when some
// entries are pruned), written last, so that convert can turn the tree back
// into the archive; a namespace whose directory name would be ".vandrel" is
// refused.
//
// Workers write the files; they are committed in index order, so the
// directory ends the same for any thread count. A run ends at the first
// failed create, write or commit (in index order): nothing after it is
// committed. Entries that cannot be read are skipped and told.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

// A file being written; dropped (its bytes gone, the name untouched) unless
// committed.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  [[nodiscard]] virtual DatResult<void> write(std::span<const std::byte> bytes) = 0;
  // The file takes its name, replacing whatever was there.
  [[nodiscard]] virtual DatResult<void> commit() = 0;
};

// Makes the files of an unpack. create() is called from several threads at
// once; each PendingFile is written by one thread and committed by another.
class FileMaker {
 public:
  virtual ~FileMaker() = default;
  // A file `name` (one path component) in the directory open as `dir_fd`,
  // which stays open until the file is committed or dropped. Nothing at
  // `name` may be followed or written through. `shown` is the path messages
  // name.
  [[nodiscard]] virtual DatResult<std::unique_ptr<PendingFile>> create(int dir_fd,
                                                                      std::string_view name,
                                                                      std::string_view shown) = 0;
};

// Plain files for callers without an output policy of their own: an unnamed
// file in the directory (or a hidden temporary one where that cannot be
// made), renamed over the name at commit, which replaces a link or file
// there and never follows it; a directory there fails the commit. Nothing is synced file
// by file (see UnpackOptions::sync). Errors are the system's (kind Io).
class PlainFileMaker final : public FileMaker {
 public:
  [[nodiscard]] DatResult<std::unique_ptr<PendingFile>> create(int dir_fd, std::string_view name,
                                                              std::string_view shown) override;
};

struct UnpackOptions {
  // Made when absent; an empty path is the current directory.
  std::filesystem::path dir = {};
  // Only the entries of this namespace (an archive of namespaces only).
  std::optional<std::string> namespace_label = {};
  // Only entries of these type codes; all when empty.
  std::vector<std::uint32_t> types = {};
  // Textures and sounds in their native form.
  bool native = false;
  // Whatever already lies at an entry's name (a file, a link, a directory)
  // is left alone and counted as kept; the entry is not read.
  bool keep_existing = false;
  // Worker threads; 0: the online CPUs.
  unsigned threads = 0;
  // The file system of `dir` synced behind the writing (every 16 MiB
  // committed, on a thread of its own) and once at the end.
  bool sync = true;
};

struct UnpackSummary {
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;
  std::uint64_t kept = 0;  // with keep_existing: names already taken, left alone
};

struct UnpackCallbacks {
  // Told after each batch of entries is committed (or skipped).
  ProgressCallback progress = {};
  // An entry that could not be read (the partly written file dropped), or
  // one repeating an earlier entry (kind RepeatedEntry).
  SkipCallback skip = {};
  // A run that ends at a failure after it began writing: what it had done
  // (its files stay), told before the error is returned.
  std::function<void(const UnpackSummary&)> stopped = {};
};

// Errors: the archive's index that cannot be read (as list_entries), the
// namespace label given (InvalidNamespace), a directory that cannot be made,
// opened or synced (Output: "Refusing to unpack …", or the system's error
// text alone), and whatever the FileMaker returns, unchanged.
[[nodiscard]] DatResult<UnpackSummary> unpack(const Archive& archive, const UnpackOptions& options,
                                              FileMaker& files,
                                              const UnpackCallbacks& callbacks = {});

}  // namespace vandrel::dat
