/*
 * Names temporary files beside a target and fills a name's last six characters with random letters
 * and digits for unique_name's retries.
 */
#include "vandrel/common/temporary_names.hpp"

#include <unistd.h>

#include <cstdint>
#include <random>

namespace vandrel::common {

void random_suffix(std::string& path) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread needs no locking; the process id goes into the seed's high bits.
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      (std::uint64_t(::getpid()) << 32)};
  std::uint64_t bits = random();
  const std::size_t at = path.size() - 6;
  // Each character uses six bits of one 64-bit draw, reduced modulo 62; path must hold at least
  // six characters.
  for (std::size_t k = 0; k < 6; ++k, bits >>= 6) path[at + k] = kLetters[bits % 62];
}

bool can_link_anonymous() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string temporary_beside(const std::filesystem::path& target) {
  std::string name = target.filename().native();
  // Leaves room for the dot and the suffix within a file name's 255 bytes.
  if (name.size() > 200) name.resize(200);
  return (target.parent_path() / ("." + name + ".tmp-XXXXXX")).native();
}

}  // namespace vandrel::common
