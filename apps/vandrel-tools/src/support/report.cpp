#include "support/report.hpp"

namespace vandrel::tools {

Report Report::context(std::string message) && {
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(message);
  return std::move(*this);
}

std::string Report::render() const {
  if (silent_) return {};
  return "Error: " + dat::report_text(message_, causes_) + "\n";
}

}  // namespace vandrel::tools
