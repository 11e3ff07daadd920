/*
 * Refuses an output that is the archive being read, comparing device and inode so that different
 * paths to one file still match.
 */
#include "vandrel/dat/io/archive_being_read.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::dat {

DatError archive_being_read(const std::filesystem::path& output) {
  return DatError::refusal(
      fmt::format("Refusing to overwrite the archive being read: {}", quote(output.native())));
}

DatResult<void> refuse_archive_being_read(const std::filesystem::path& output,
                                          const std::filesystem::path& reading) {
  struct stat out, in;
  // If either path cannot be stat'ed, as with an output not yet created, nothing is refused.
  if (::stat(output.c_str(), &out) != 0 || ::stat(reading.c_str(), &in) != 0) return {};
  if (out.st_dev != in.st_dev || out.st_ino != in.st_ino) return {};
  return std::unexpected(archive_being_read(output));
}

}  // namespace vandrel::dat
