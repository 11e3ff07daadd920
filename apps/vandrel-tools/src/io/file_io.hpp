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

// The final component of a path, ignoring trailing slashes and "." components;
// none for a path without one (empty, "/", ".") or ending in "..".
std::optional<std::string_view> file_name_of(std::string_view path);
// The file name without its extension: the text before its last dot, unless
// that dot starts the name.
std::optional<std::string_view> file_stem_of(std::string_view path);
// Extensions and siblings, as the library names archives.
using dat::extension_of;
using dat::has_extension;
using dat::with_extension;
// The directory part of a path, ignoring separators at its end.
std::filesystem::path parent_directory(const std::filesystem::path& path);

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, read-only,
// so that no file the run opens lands on them: a closed standard input reads
// as empty, a write to a closed standard output or error still fails.
void make_standard_descriptors_valid();

}  // namespace vandrel::tools
