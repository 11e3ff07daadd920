#pragma once
// The one writer of standard output, shared by every command. On a terminal
// each line goes out as it ends; to a file or a pipe lines collect and go out
// in large blocks. What was produced is written out before anything goes to
// standard error (print_error) and at exit (main). Lines are formatted on the
// stack, without heap allocation.
//
// The first failed write is kept: later output is dropped, and main reports
// the failure ("could not write standard output", the system's error as
// cause, exit 1) unless the command already ended with an error of its own.

#include <cstdio>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vandrel/dat/io/io_error.hpp"
#include "io/output_buffer.hpp"

namespace vandrel::tools {

class StandardOutput {
 public:
  // Over any descriptor (tests); `line_mode` flushes after every line end.
  StandardOutput(int fd, bool line_mode) : out_(fd), line_mode_(line_mode) {}
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // The writer of descriptor 1, line by line when it is a terminal.
  static StandardOutput& get();

  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    if (error_) return;
    fmt::memory_buffer line;
    fmt::format_to(fmt::appender(line), format, std::forward<Args>(args)...);
    write({line.data(), line.size()});
  }
  void write(std::string_view text);
  // Writes out what is buffered; false once any write has failed.
  bool flush();
  // The first write failure, if any.
  const std::optional<dat::IoError>& error() const { return error_; }

 private:
  OutputBuffer out_;
  bool line_mode_;
  std::optional<dat::IoError> error_;
};

// Whether an -o argument names standard output ("-"), as tar and zstd read it.
inline bool names_standard_output(const std::filesystem::path& path) {
  return path.native() == "-";
}

// The refusal of "-o -" by a command whose output must be a file it can seek
// in: "{command} cannot write to standard output: {reason}".
std::string standard_output_refusal(std::string_view command, std::string_view reason);

// A report line on standard output.
template <class... Args>
void print_out(fmt::format_string<Args...> format, Args&&... args) {
  StandardOutput::get().print(format, std::forward<Args>(args)...);
}

// Text on standard error, after everything standard output holds so far.
// A failure to write standard error is not reported anywhere.
void write_error(std::string_view text);
template <class... Args>
void print_error(fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer line;
  fmt::format_to(fmt::appender(line), format, std::forward<Args>(args)...);
  write_error({line.data(), line.size()});
}

}  // namespace vandrel::tools
