#pragma once
// An operating-system I/O failure, or the end of a byte source reached before
// a read could be completed.

#include <string>

namespace vandrel::dat {

class IoError {
 public:
  // The failure of a system call, from its errno value.
  static IoError from_errno(int code) { return IoError(code); }
  // A read that needed more bytes than the source holds.
  static IoError end_of_data() { return IoError(0); }

  bool is_end_of_data() const { return code_ == 0; }
  int code() const { return code_; }

  // "No such file or directory (os error 2)", or "failed to fill whole buffer".
  std::string text() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  explicit IoError(int code) : code_(code) {}
  int code_;
};

}  // namespace vandrel::dat
