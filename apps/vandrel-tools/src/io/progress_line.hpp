#pragma once
// ProgressLine: one line of progress on standard error for the long commands,
// drawn only when standard error is a terminal, redrawn in place ("\r", the
// line cleared) at most four times a second:
//
//   1234/100000 files, 12.3 MB of 1.02 GB, 45.6 MB/s, 0:23 left
//
// ("entries" or "landblocks" where those are what a command counts).
//
// The line never mixes with other output: the writers of standard error
// (print_error) and of standard output on a terminal (StandardOutput,
// standard_output.hpp) erase it before they write (one branch when nothing is
// drawn), and update() writes out what standard output holds before drawing,
// so lines printed since land above the line. The line itself goes straight
// to the descriptor, unbuffered. The destructor erases the line.
//
// Not thread-safe: one thread (the pipeline's consumer) calls every member.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel::tools {

struct ProgressState {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  double elapsed_seconds = 0;
  std::string_view unit = "files";  // what is counted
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
  ProgressLine(std::uint64_t files_total, std::uint64_t bytes_total, int fd = 2)
      : ProgressLine(files_total, bytes_total, "files", fd) {}
  // Counting `unit` ("entries", "landblocks") rather than files.
  ProgressLine(std::uint64_t total, std::uint64_t bytes_total, std::string_view unit, int fd = 2);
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
  // Clears whichever line is drawn now, if any.
  static void erase_any();
  // Whether lines are drawn: always, never, or (none, the default) when the
  // descriptor is a terminal. For --progress and --no-progress.
  static void set_shown(std::optional<bool> shown);

 private:
  void erase_drawn();
  void write_out(const std::string& text);

  int fd_;
  bool enabled_;
  bool drawn_ = false;
  std::string_view unit_;
  std::uint64_t files_total_;
  std::uint64_t bytes_total_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

}  // namespace vandrel::tools
