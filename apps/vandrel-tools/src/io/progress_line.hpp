#pragma once
// ProgressLine: one line of progress on standard error for the long commands,
// drawn only when standard error is a terminal, redrawn in place ("\r", the
// line cleared) at most four times a second:
//
//   1234/100000 files, 12.3 MB of 1.02 GB, 45.6 MB/s, 0:23 left
//
// The line must never mix with other output: call erase() before writing any
// line to standard error or standard output (it costs one branch when nothing
// is drawn). update() writes out what the tool's standard output writer
// (StandardOutput, standard_output.hpp) holds before drawing, so lines
// printed with print_out since the last erase() land above the line. The
// line itself goes straight to the descriptor, unbuffered. The destructor
// erases the line.
//
// Not thread-safe: one thread (the pipeline's consumer) calls every member.

#include <chrono>
#include <cstdint>
#include <string>

namespace vandrel::tools {

struct ProgressState {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  double elapsed_seconds = 0;
};

// The line's text, without the "\r" and clearing that draw it. Rate and time
// left appear once some bytes are done and at least half a second has
// passed. Sizes use decimal units ("999 B", "1.00 kB", "12.3 MB", "1.02 GB":
// three significant digits from kB up); times are "M:SS" or "H:MM:SS".
std::string format_progress(const ProgressState& state);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `fd` (standard error by default) when it is a terminal; does
  // nothing at all otherwise. The first draw comes a quarter second after
  // construction, so quick runs show nothing.
  ProgressLine(std::uint64_t files_total, std::uint64_t bytes_total, int fd = 2);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }
  // Records the totals done so far; redraws when a quarter second has passed
  // since the last draw. The overload with a time is for tests.
  void update(std::uint64_t files_done, std::uint64_t bytes_done);
  void update(std::uint64_t files_done, std::uint64_t bytes_done, Clock::time_point now);
  // Clears the line and returns the cursor to column 0, if a line is drawn.
  void erase() {
    if (drawn_) erase_drawn();
  }

 private:
  void erase_drawn();
  void write_out(const std::string& text);

  int fd_;
  bool enabled_;
  bool drawn_ = false;
  std::uint64_t files_total_;
  std::uint64_t bytes_total_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace vandrel::tools
