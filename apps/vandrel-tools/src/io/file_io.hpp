#pragma once
// The front end's file services: status queries,
// directory creation, path name helpers and the process's standard
// descriptors. Files are written through OutputFile (output_file.hpp).

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/dat/io/io_error.hpp"

#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::tools {

using IoResult = std::expected<void, dat::IoError>;

// The status of a path, links followed; the system's error when there is none.
[[nodiscard]] std::expected<struct stat, dat::IoError> file_status(
    const std::filesystem::path& path);
// Whether the path has a status (links followed), and whether it is a directory.
bool has_metadata(const std::filesystem::path& path);
bool is_existing_directory(const std::filesystem::path& path);

// Creates a directory and every missing ancestor (mode 0777 less the umask).
// An existing directory is fine; an existing file in the way is an error.
[[nodiscard]] IoResult create_dir_all(const std::filesystem::path& path);

// The final component and its stem, as the library reads paths.
using dat::file_name_of;
using dat::file_stem_of;
// Extensions and siblings, as the library names archives.
using dat::extension_of;
using dat::has_extension;
using dat::with_extension;
// The directory part of a path, ignoring separators at its end.
std::filesystem::path parent_directory(const std::filesystem::path& path);

// The path with every symbolic link at its end followed; a dangling link
// gives the absent file it points to.
std::expected<std::filesystem::path, dat::IoError> follow_links(std::filesystem::path path);

// The mode of a new file. The umask can only be read by setting it, so it
// is read once: threads creating files at once must never see it at zero.
mode_t new_file_mode();

// open(2) with O_CLOEXEC, retried when a signal interrupts it.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// Syncs a directory so that a rename in it lasts; file systems that cannot
// sync a directory say so with EINVAL, which is not a failure.
std::expected<void, dat::IoError> sync_directory(const std::filesystem::path& dir);

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, read-only,
// so that no file the run opens lands on them: a closed standard input reads
// as empty, a write to a closed standard output or error still fails.
void make_standard_descriptors_valid();

}  // namespace vandrel::tools
