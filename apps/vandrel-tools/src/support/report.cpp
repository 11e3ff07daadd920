#include "support/report.hpp"

#include <fmt/format.h>

namespace vandrel::tools {

Report Report::context(std::string message) && {
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(message);
  return std::move(*this);
}

std::string Report::render() const {
  if (silent_) return {};
  std::string out = "Error: " + message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    const bool numbered = causes_.size() > 1;
    const std::string continuation(numbered ? 7 : 4, ' ');
    for (std::size_t i = 0; i < causes_.size(); ++i) {
      out += '\n';
      out += numbered ? fmt::format("{:>5}: ", i) : std::string(4, ' ');
      for (char c : causes_[i]) {
        out += c;
        if (c == '\n') out += continuation;
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace vandrel::tools
