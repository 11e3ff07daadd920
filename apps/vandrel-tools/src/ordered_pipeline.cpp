/*
 * Reports how many processors are online, falling back to one when sysconf fails or gives zero.
 */
#include "vandrel/tools/ordered_pipeline.hpp"

#include <unistd.h>

namespace vandrel::tools {

unsigned online_cpus() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace vandrel::tools
