/*
 * Renders an IoError for people: end of data gets a fixed phrase, and any other code gets its
 * strerror text followed by the number.
 */
#include "vandrel/dat/io/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vandrel::dat {

std::string IoError::text() const {
  if (is_end_of_data()) return "failed to fill whole buffer";
  return fmt::format("{} (os error {})", std::strerror(code_), code_);
}

}  // namespace vandrel::dat
