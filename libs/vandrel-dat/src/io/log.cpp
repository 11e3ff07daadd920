/*
 * Holds one process-wide log sink. set_log_sink swaps in a new sink and returns the old one, and
 * log_record forwards only while the sink tests true.
 */
#include "vandrel/dat/io/log.hpp"

#include <utility>

namespace vandrel::dat {
namespace {

LogSink& installed_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

LogSink set_log_sink(LogSink sink) { return std::exchange(installed_sink(), std::move(sink)); }

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (const auto& sink = installed_sink()) sink(level, target, message);
}

}  // namespace vandrel::dat
