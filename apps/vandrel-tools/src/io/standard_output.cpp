#include "io/standard_output.hpp"

#include "io/progress_line.hpp"

#include <unistd.h>

#include "vandrel/dat/io/write_all.hpp"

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
  // Nowhere to tell a failure to write the error stream.
  static_cast<void>(dat::write_all(STDERR_FILENO, text));
}

std::string standard_output_refusal(std::string_view command, std::string_view reason) {
  return fmt::format("{} cannot write to standard output: {}", command, reason);
}

}  // namespace vandrel::tools
