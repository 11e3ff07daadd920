#pragma once
// What the parts of the module share: the open archive as Python holds it,
// argument conversions and the progress relay.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "errors.hpp"
#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/dat/block_chain.hpp"

namespace vandrel::python {

// An archive opened from Python: the library's archive (shared with the
// iterators over it and the calls under way, gone once closed), the
// namespace given at opening, and the window read() reads a DAT's contents
// through when they are taken in the order they lie in the file.
struct ArchiveHandle {
  std::shared_ptr<const dat::Archive> archive;
  std::optional<std::string> ns;
  std::shared_ptr<dat::ChainReadAhead> read_ahead = std::make_shared<dat::ChainReadAhead>();

  // The archive, or ArgumentError once it is closed. A call that lets go of
  // the GIL holds it through shared(), since another thread may close it.
  const dat::Archive& get() const;
  std::shared_ptr<const dat::Archive> shared() const;
  // The namespace given to a call, or else the one given at opening.
  dat::NamespaceChoice choice(const py::object& ns_arg) const;
  // Lets go of the archive and the window (calls under way keep theirs).
  void close() {
    archive.reset();
    read_ahead.reset();
  }
};

// A Python int from 0 to 0xFFFFFFFF, or ArgumentError naming `what`.
std::uint32_t to_u32(const py::handle& value, const char* what);
// None, or a str.
std::optional<std::string> to_label(const py::handle& value);
// None (one worker per processor), or a count of at least 1.
unsigned to_threads(const py::handle& value);
// A str decoded from UTF-8, bytes that are not replaced by U+FFFD.
py::str text(std::string_view bytes);

// Hands a long operation's progress to a Python callable, progress(done,
// total), at most every 50 ms and at the end. Called without the GIL, which
// it takes for the call; an exception from the callable stops further calls
// and is raised by rethrow() once the operation has ended.
class ProgressRelay {
 public:
  explicit ProgressRelay(py::object callable) : callable_(std::move(callable)) {}
  void operator()(const dat::Progress& progress);
  dat::ProgressCallback callback();
  // Needs the GIL.
  void rethrow();

 private:
  py::object callable_;
  std::chrono::steady_clock::time_point last_{};
  std::optional<py::error_already_set> error_;
};

void add_archive(py::module_& m);
void add_operations(py::module_& m);

}  // namespace vandrel::python
