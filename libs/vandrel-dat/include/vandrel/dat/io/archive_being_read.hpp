#pragma once
// The refusal to write over an archive the same run reads, in one wording
// for every output: "Refusing to overwrite the archive being read: {:?}".

#include <filesystem>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

// The refusal, naming `output` as given (a refusal of kind Output).
DatError archive_being_read(const std::filesystem::path& output);

// The refusal when `output` (links followed) is the very file `reading`
// names (same device and inode); nothing when either does not exist.
DatResult<void> refuse_archive_being_read(const std::filesystem::path& output,
                                          const std::filesystem::path& reading);

}  // namespace vandrel::dat
