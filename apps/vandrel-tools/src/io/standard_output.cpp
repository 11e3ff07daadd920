#include "io/standard_output.hpp"

#include "io/progress_line.hpp"

#include <cerrno>
#include <unistd.h>

namespace vandrel::tools {

StandardOutput& StandardOutput::get() {
  static StandardOutput out(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
  return out;
}

void StandardOutput::write(std::string_view text) {
  if (error_) return;
  // On a terminal, standard output shares the screen with the progress line.
  if (line_mode_) ProgressLine::erase_any();
  if (auto written = out_.write(text); !written) {
    error_ = written.error();
    return;
  }
  if (line_mode_ && text.find('\n') != std::string_view::npos) flush();
}

bool StandardOutput::flush() {
  if (error_) return false;
  if (auto flushed = out_.flush(); !flushed) error_ = flushed.error();
  return !error_;
}

void write_error(std::string_view text) {
  StandardOutput::get().flush();
  ProgressLine::erase_any();
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vandrel::tools
