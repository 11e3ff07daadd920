/*
 * Builds the front end's Report from library errors and renders it. Context messages push the
 * older message down into the causes. A system error found in a cause chain ends that chain as its
 * plain text.
 */
#include "support/report.hpp"

namespace vandrel::tools {

Report Report::naming_system_error_once(const dat::DatError& error) {
  // An error that is itself a system error yields that text alone, with no causes.
  if (const auto* io = error.io_error(); io && error.kind() == dat::DatErrorKind::Io) {
    return Report(*io);
  }
  std::vector<std::string> causes;
  const dat::DatError* at = &error;
  // Walks the chain outward to inward. At the first system error, its text is the last cause, and
  // anything deeper is dropped.
  while (const auto* inner = at->cause()) {
    if (const auto* io = inner->io_error(); io && inner->kind() == dat::DatErrorKind::Io) {
      causes.push_back(io->text());
      return Report(error.message(), std::move(causes));
    }
    causes.push_back(inner->message());
    at = inner;
  }
  // No system error was met: the innermost error's own causes close the list.
  for (auto& text : at->causes()) causes.push_back(std::move(text));
  return Report(error.message(), std::move(causes));
}

Report Report::context(std::string message) && {
  // The old message becomes cause 0, ahead of the existing causes, which keeps the outermost-first
  // order.
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(message);
  return std::move(*this);
}

std::string Report::render() const {
  if (silent_) return {};
  return "Error: " + dat::report_text(message_, causes_) + "\n";
}

}  // namespace vandrel::tools
