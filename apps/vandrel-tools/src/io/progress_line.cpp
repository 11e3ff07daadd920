/*
 * Formats progress text and draws it in place on a descriptor, with one global pointer naming the
 * line now on screen so that the standard output and standard error writers can erase it before
 * they write. update() redraws at most once per 250 ms: it flushes standard output, writes the
 * clearing sequence plus the formatted text, and records itself as the drawn line. erase_drawn()
 * writes only the clearing sequence and drops the global pointer if it still names this line.
 * Whether drawing happens is fixed at construction, from the --progress setting or, when that is
 * unset, from isatty.
 */
#include "io/progress_line.hpp"

#include "io/standard_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "vandrel/dat/io/write_all.hpp"

namespace vandrel::tools {
namespace {

// Caps redraws at four a second; last_draw_ starts at construction, so the first draw also waits
// this long.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// The carriage return moves to column 0, and the ANSI erase-to-end-of-line removes the tail a
// longer previous line would leave.
constexpr std::string_view kClearLine = "\r\x1b[K";

// Divides by 1000 per unit and prints three significant digits: 12345678 bytes gives 12345.678 kB,
// then 12.345678 MB, then "12.3 MB".
std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Rounding may carry 999.95 up to "1000.0"; move to the next unit first.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  // Each threshold is where rounding at the next finer precision would add a digit: 99.96 printed
  // with one decimal would be "100.0", so it prints as "100" instead.
  if (value >= 99.95) return fmt::format("{:.0f} {}", value, kUnits[unit]);
  if (value >= 9.995) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string format_duration(double seconds) {
  // Rounds to whole seconds: 3725.4 s becomes 3725, so h is 1, m is 2 and s is 5, giving
  // "1:02:05".
  const auto total = static_cast<std::uint64_t>(seconds + 0.5);
  const std::uint64_t h = total / 3600;
  const std::uint64_t m = total / 60 % 60;
  const std::uint64_t s = total % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

}  // namespace

std::string format_progress(const ProgressState& state) {
  std::string line = fmt::format("{}/{} {}, {} of {}", state.files_done, state.files_total, state.unit,
                                 format_bytes(state.bytes_done), format_bytes(state.bytes_total));
  // bytes_done > 0 keeps rate nonzero for the division below, and the half second keeps elapsed
  // away from zero.
  if (state.bytes_done > 0 && state.elapsed_seconds >= 0.5) {
    const double rate = static_cast<double>(state.bytes_done) / state.elapsed_seconds;
    const std::uint64_t left =
        state.bytes_total > state.bytes_done ? state.bytes_total - state.bytes_done : 0;
    line += fmt::format(", {}/s, {} left", format_bytes(static_cast<std::uint64_t>(rate)),
                        format_duration(static_cast<double>(left) / rate));
  }
  return line;
}

namespace {
// The line now on the terminal, if any: the writers of standard output and
// standard error erase it before they write.
ProgressLine* g_drawn = nullptr;
// Set by --progress and --no-progress.
std::optional<bool> g_shown;
}  // namespace

// Only lines constructed afterwards see this, since enabled_ is read once in the constructor.
void ProgressLine::set_shown(std::optional<bool> shown) { g_shown = shown; }

void ProgressLine::erase_any() {
  if (g_drawn) g_drawn->erase_drawn();
}

ProgressLine::ProgressLine(std::uint64_t files_total, std::uint64_t bytes_total,
                           std::string_view unit, int fd)
    : fd_(fd),
      enabled_(g_shown.value_or(::isatty(fd) == 1)),
      unit_(unit),
      files_total_(files_total),
      bytes_total_(bytes_total),
      start_(Clock::now()),
      last_draw_(start_) {}

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::update(std::uint64_t files_done, std::uint64_t bytes_done) {
  if (enabled_) update(files_done, bytes_done, Clock::now());
}

void ProgressLine::update(std::uint64_t files_done, std::uint64_t bytes_done,
                          Clock::time_point now) {
  // The same check covers calls that pass their own time, so a disabled line never draws.
  if (!enabled_ || now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  // Without this flush, buffered standard output lines would appear after the progress text on the
  // same row instead of above it.
  StandardOutput::get().flush();  // what standard output holds goes first
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  write_out(std::string(kClearLine) +
            format_progress({files_done, files_total_, bytes_done, bytes_total_, elapsed, unit_}));
  drawn_ = true;
  // Registering globally lets StandardOutput::write and write_error erase this line before they
  // write.
  g_drawn = this;
}

void ProgressLine::erase_drawn() {
  write_out(std::string(kClearLine));
  drawn_ = false;
  // If a later line has registered itself since, it stays registered.
  if (g_drawn == this) g_drawn = nullptr;
}

void ProgressLine::write_out(const std::string& text) {
  // A failed write to the terminal only loses the progress line.
  static_cast<void>(dat::write_all(fd_, text));
}

}  // namespace vandrel::tools
