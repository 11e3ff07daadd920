#pragma once
// The library's logging hook. The library never prints: records that are not
// errors (a compression attempt that failed, say) go to the installed sink,
// and nothing happens when none is installed.

#include <functional>
#include <string_view>

namespace vandrel::dat {

enum class LogLevel { Error, Warn, Info, Debug };

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Installs the sink (an empty function removes it) and returns the previous one.
LogSink set_log_sink(LogSink sink);

void log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace vandrel::dat
