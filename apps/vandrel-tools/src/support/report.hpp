#pragma once
// Report: the front end's error, a message plus its causes (outermost first),
// rendered as the error report that ends a failed run.

#include <string>
#include <vector>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::tools {

class Report {
 public:
  explicit Report(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}
  // The library error's message, then its chain of causes.
  Report(const dat::DatError& error) : Report(error.message(), error.causes()) {}
  // The system's error text alone.
  Report(const dat::IoError& error) : Report(error.text()) {}
  // The library error's message and causes, a system error among them given
  // once, as its own text ("No such file or directory", not also "IO error:
  // No such file or directory").
  static Report naming_system_error_once(const dat::DatError& error);

  // A failed run whose output already says why: exit status 1 and no error
  // report (verify's and diff's findings).
  static Report silent() {
    Report report("");
    report.silent_ = true;
    return report;
  }
  bool is_silent() const { return silent_; }

  // A refusal to write ("Refusing to …"), which names what it is about.
  static Report refusal(std::string message) {
    Report report(std::move(message));
    report.refusal_ = true;
    return report;
  }
  bool is_refusal() const { return refusal_; }

  // Wraps this error: the context becomes the message, the old message the first cause.
  Report context(std::string message) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // Nothing for a silent report; otherwise "Error: <message>", then "\n\nCaused by:" and the causes (one indented by
  // four spaces, several numbered in a five-wide field), ending in a newline.
  std::string render() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  bool silent_ = false;
  bool refusal_ = false;
};

}  // namespace vandrel::tools
