#pragma once
// Names for temporary files: beside their target, unique by six random
// characters, as mkostemp chooses them.

#include <cerrno>
#include <filesystem>
#include <string>

namespace vandrel::common {

// The path of a temporary file beside `target`: a dot, the target's name
// and ".tmp-" with six characters for unique_name() to choose.
std::string temporary_beside(const std::filesystem::path& target);

// Replaces the last six characters of `path` with random letters and digits.
void random_suffix(std::string& path);

// Gives `path` random last six characters until claim(path) succeeds (a
// result of 0 or more) or fails otherwise than because the name is taken, as
// mkostemp does; returns claim's last result, errno set on failure.
template <class Claim>
int unique_name(std::string& path, Claim&& claim) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    random_suffix(path);
    const int result = claim(path.c_str());
    if (result >= 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

// Whether an unnamed file can later be given a name: through its entry in
// /proc, which needs no privilege.
bool can_link_anonymous();

}  // namespace vandrel::common
