#pragma once
// Runs a program with given arguments and standard input, capturing its
// standard output, standard error and exit status. Used by the golden tests
// of the command line.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Where the program's standard output goes: a pipe the result captures, the
// full device (every write fails with ENOSPC), or nowhere (descriptor 1 closed).
enum class StdoutTo { Capture, DevFull, Closed };

RunResult run_process(const std::vector<std::string>& argv, std::string_view input = {},
                      const std::filesystem::path& cwd = {}, StdoutTo stdout_to = StdoutTo::Capture);

// A fresh directory removed with everything in it when it goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The bytes of a text, as the archive writers take them.
std::vector<std::byte> byte_vector(std::string_view text);
// The bytes as a text, to compare and show.
std::string text_of(const std::vector<std::byte>& bytes);

}  // namespace vandrel::testing
