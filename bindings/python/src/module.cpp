// The vandrel extension module: the archives, their records and the
// whole-archive operations of the installed libraries, for Python.

#include <thread>

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "vandrel/common/ordered_pipeline.hpp"

namespace vandrel::python {

// Raised as ArgumentError through raise_argument, so using a closed archive counts as the caller's
// mistake and not as a file failure.
void raise_closed() { raise_argument("The archive is closed"); }

// The reference stays valid only while open->archive holds the archive; work run without the GIL
// takes shared() instead, which keeps its own owner.
const dat::Archive& ArchiveHandle::get() const {
  if (closed()) raise_closed();
  return *open->archive;
}

std::shared_ptr<const dat::Archive> ArchiveHandle::shared() const {
  if (closed()) raise_closed();
  return open->archive;
}

// Returns the OpenArchive by value, so the caller keeps its own owners even if the handle is
// closed afterwards.
OpenArchive ArchiveHandle::hold() const {
  if (closed()) raise_closed();
  return *open;
}

// A namespace passed to the call wins over the handle's own `ns`; with ns_arg None the handle's is
// used, and with both absent the choice holds none.
dat::NamespaceChoice ArchiveHandle::choice(const py::object& ns_arg) const {
  auto given = to_label(ns_arg);
  return dat::NamespaceChoice(given ? given : ns);
}

// An Archive is used as it is; any other value is cast to a path and opened without the GIL, with
// no namespace of its own, and a failure names that path as the FileError's filename.
ArchiveHandle archive_arg(const py::object& value) {
  if (py::isinstance<ArchiveHandle>(value)) return value.cast<ArchiveHandle>();
  const auto path = value.cast<std::filesystem::path>();
  dat::DatResult<dat::Archive> opened = [&] {
    py::gil_scoped_release release;
    return dat::Archive::open(path);
  }();
  if (!opened) raise_in(opened.error(), path.string(), "");
  return {std::make_shared<const dat::Archive>(std::move(*opened)), std::nullopt};
}

// Only "strict" and "skip" pass; "ignore", for example, raises ArgumentError quoting it. The
// result is true only for "skip".
bool skip_errors(const std::string& errors) {
  if (errors != "strict" && errors != "skip") {
    raise_argument(fmt::format("errors must be \"strict\" or \"skip\", not {:?}", errors));
  }
  return errors == "skip";
}

std::uint32_t to_u32(const py::handle& value, const char* what) {
  // bool is refused although Python's bool is an int, so True is not taken as 1.
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    raise_argument(std::string(what) + " must be an int");
  }
  int overflow = 0;
  // The overflow flag catches ints beyond long long, such as 2**70; the range check then refuses
  // negatives and 0x100000000 and above.
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < 0 || number > 0xFFFFFFFFll) {
    raise_argument(std::string(what) + " must be from 0 to 0xFFFFFFFF");
  }
  return static_cast<std::uint32_t>(number);
}

// None means no namespace; any other non-str value, bytes included, raises ArgumentError.
std::optional<std::string> to_label(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) raise_argument("A namespace must be a str or None");
  return value.cast<std::string>();
}

unsigned to_threads(const py::handle& value) {
  if (value.is_none()) return 0;  // the library's default: the online CPUs
  const std::uint32_t count = to_u32(value, "threads");
  // Zero is refused so that only None picks the library's default.
  if (count == 0) raise_argument("threads must be at least 1");
  return count;
}

// Bytes that are not valid UTF-8 become U+FFFD rather than an error, so any key or path still
// gives a str.
py::str text(std::string_view bytes) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Called by the library while the GIL is released; returning false asks it to stop. The GIL is
// taken at most every 20 ms unless a call is due, and the callable is called at most every 50 ms,
// except that the final report (done == total) is always passed on.
bool ProgressRelay::operator()(const dat::Progress& progress) {
  // Once an exception is stored, every later report asks to stop without touching Python.
  if (error_) return false;
  const auto now = std::chrono::steady_clock::now();
  const bool last = progress.done == progress.total;
  const bool call = !callable_.is_none() && (last || now - last_call_ >= std::chrono::milliseconds(50));
  // For example, a report 10 ms after the last check, with no call due, returns at once without
  // the GIL.
  if (!call && now - last_check_ < std::chrono::milliseconds(20)) return true;
  last_check_ = now;
  py::gil_scoped_acquire gil;
  try {
    // Checking signals here lets Ctrl-C's KeyboardInterrupt stop a long operation like an
    // exception from the callable.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (call) {
      last_call_ = now;
      callable_(progress.done, progress.total);
    }
  } catch (py::error_already_set& error) {
    // The exception is kept for rethrow(), which the operation calls once it holds the GIL again.
    error_.emplace(std::move(error));
    return false;
  }
  return true;
}

dat::ProgressCallback ProgressRelay::callback() {
  // The callback captures `this`: the relay must outlive every use of it, as it does in each
  // operation's scope.
  return [this](const dat::Progress& progress) { return (*this)(progress); };
}

// Callers run this before checking the operation's own result, so the callable's exception, or
// KeyboardInterrupt, is raised instead of the stop it caused.
void ProgressRelay::rethrow() {
  if (error_) {
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
  }
}

}  // namespace vandrel::python

// The extension of the package vandrel, whose __init__ gives its names.
PYBIND11_MODULE(_vandrel, m) {
  m.doc() =
      "The game's DAT archives and dravik's VRA archives: their entries, their records and the "
      "whole-archive operations of the dravik libraries.";
  m.attr("__version__") = DRAVIK_VERSION;
  // Runs first: it fills the class pointers every raise function reads, before the other parts are
  // added.
  vandrel::python::add_exceptions(m);
  vandrel::python::add_archive(m);
  vandrel::python::add_operations(m);
  vandrel::python::add_record_diff(m);
}
