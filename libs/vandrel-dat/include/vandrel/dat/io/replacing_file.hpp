#pragma once
// ReplacingFile: a file that takes its target's name only once complete.
//
// The bytes go to a new temporary file beside the target, under a name of its
// own (".{name}.tmp-" and six random characters) created exclusively, so that
// nothing already at such a name, a symbolic link above all, is followed or
// written through. commit() closes it and renames it over the target (a
// symbolic link at the target is replaced, not followed); until then the
// target is untouched, and a ReplacingFile dropped uncommitted removes its
// temporary file. For a caller that writes whole files and owns no signal
// handling; the command line's own output writer adds its rules on top.
//
//   auto out = ReplacingFile::create("world.vra");
//   ... write through out->file() ...
//   if (auto done = out->commit(); !done) ...

#include <expected>
#include <filesystem>
#include <string>

#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/io/io_error.hpp"

namespace vandrel::dat {

class ReplacingFile {
 public:
  // Creates the temporary file (mode 0666 less the umask) in the target's
  // directory; fails with the system's error when it cannot.
  [[nodiscard]] static std::expected<ReplacingFile, IoError> create(
      const std::filesystem::path& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // The temporary file, for writing (a writer may close it before commit).
  File& file() { return file_; }
  // Closes the file and renames it over the target; on failure the
  // temporary file is removed and the target left as it was.
  [[nodiscard]] std::expected<void, IoError> commit();

 private:
  ReplacingFile(std::filesystem::path target, std::string temporary, File file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}
  void discard();

  std::filesystem::path target_;
  std::string temporary_;  // empty once committed or discarded
  File file_;
};

}  // namespace vandrel::dat
