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

// What an open archive's calls use: the library's archive and the window
// read() reads a DAT's contents through when they are taken in the order they
// lie in the file. A call that lets go of the GIL holds a copy of both until
// it takes the GIL back, since another thread may close the archive meanwhile.
struct OpenArchive {
  std::shared_ptr<const dat::Archive> archive;
  std::shared_ptr<dat::ChainReadAhead> read_ahead;
};

// An archive opened from Python: what it uses (shared with copies of the
// handle and with the iterators over it, emptied by close()) and the
// namespace given at opening.
struct ArchiveHandle {
  ArchiveHandle(std::shared_ptr<const dat::Archive> archive, std::optional<std::string> ns)
      : open(std::make_shared<OpenArchive>(
            OpenArchive{std::move(archive), std::make_shared<dat::ChainReadAhead>()})),
        ns(std::move(ns)) {}

  std::shared_ptr<OpenArchive> open;
  std::optional<std::string> ns;

  // The archive, or ArgumentError "The archive is closed" once it is closed.
  // Needs the GIL.
  const dat::Archive& get() const;
  std::shared_ptr<const dat::Archive> shared() const;
  // The archive and its window, for a call to hold; the same error.
  OpenArchive hold() const;
  // The namespace given to a call, or else the one given at opening.
  dat::NamespaceChoice choice(const py::object& ns_arg) const;
  // Lets go of the archive and the window (calls under way keep theirs);
  // iterators made before raise at their next step. Needs the GIL.
  void close() { *open = {}; }
  bool closed() const { return !open->archive; }
};

// ArgumentError "The archive is closed".
[[noreturn]] void raise_closed();

// An Archive, or a path opened as one.
ArchiveHandle archive_arg(const py::object& value);
// Whether an errors= argument, "strict" or "skip", passes over what cannot be
// read; ArgumentError for another value.
bool skip_errors(const std::string& errors);
// A Python int from 0 to 0xFFFFFFFF, or ArgumentError naming `what`.
std::uint32_t to_u32(const py::handle& value, const char* what);
// None, or a str.
std::optional<std::string> to_label(const py::handle& value);
// None (0: the library resolves it to the online CPUs), or a count of at
// least 1.
unsigned to_threads(const py::handle& value);
// A str decoded from UTF-8, bytes that are not replaced by U+FFFD.
py::str text(std::string_view bytes);

// Hands a long operation's progress to a Python callable, progress(done,
// total), at most every 50 ms and at the end, and looks for signals
// (PyErr_CheckSignals) at most every 20 ms, with or without a callable: the
// GIL is taken only then, since taking it at every entry would wait on every
// other Python thread. Called without the GIL. A signal's exception
// (KeyboardInterrupt) or one from the callable asks the operation to stop;
// rethrow() raises it once the operation has ended.
class ProgressRelay {
 public:
  explicit ProgressRelay(py::object callable) : callable_(std::move(callable)) {}
  bool operator()(const dat::Progress& progress);
  dat::ProgressCallback callback();
  // Needs the GIL.
  void rethrow();

 private:
  py::object callable_;
  std::chrono::steady_clock::time_point last_call_{};
  std::chrono::steady_clock::time_point last_check_{};
  std::optional<py::error_already_set> error_;
};

void add_archive(py::module_& m);
void add_operations(py::module_& m);
void add_record_diff(py::module_& m);

}  // namespace vandrel::python
