#include "errors.hpp"

#include <Python.h>

namespace vandrel::python {
namespace {

PyObject* error_class = nullptr;
PyObject* file_error_class = nullptr;
PyObject* argument_error_class = nullptr;
PyObject* not_found_class = nullptr;
PyObject* out_of_memory_class = nullptr;

PyObject* make_class(py::module_& m, const char* name, const char* doc, PyObject* bases) {
  const std::string qualified = std::string("vandrel.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
  if (!cls) throw py::error_already_set();
  m.add_object(name, py::reinterpret_borrow<py::object>(cls));
  return cls;
}

PyObject* class_for(const dat::DatError& error) {
  const dat::DatError* inner = &error;
  while (inner->cause()) inner = inner->cause();
  switch (inner->kind()) {
    case dat::DatErrorKind::Io:
    case dat::DatErrorKind::PathError:
    case dat::DatErrorKind::Output:
    case dat::DatErrorKind::NotAnArchive:
      return file_error_class;
    case dat::DatErrorKind::InvalidNamespace:
    case dat::DatErrorKind::NamespaceRequired:
    case dat::DatErrorKind::NamespaceNotApplicable:
    case dat::DatErrorKind::NamespaceMissing:
    case dat::DatErrorKind::NamespaceNotFound:
    case dat::DatErrorKind::BadInput:
      return argument_error_class;
    case dat::DatErrorKind::NotFound:
      return not_found_class;
    case dat::DatErrorKind::OutOfMemory:
      return out_of_memory_class;
    default:
      return error_class;
  }
}

[[noreturn]] void raise_as(PyObject* cls, const std::string& text) {
  py::object message = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) throw py::error_already_set();
  PyErr_SetObject(cls, message.ptr());
  throw py::error_already_set();
}

}  // namespace

void add_exceptions(py::module_& m) {
  error_class = make_class(m, "Error",
                           "An archive could not be read, written or checked; the message is the "
                           "text the command line reports.",
                           PyExc_Exception);
  // Each subclass is also the built-in exception of its kind.
  const auto subclass = [&](const char* name, const char* doc, PyObject* other) {
    py::tuple bases = py::make_tuple(py::handle(error_class), py::handle(other));
    return make_class(m, name, doc, bases.ptr());
  };
  file_error_class = subclass("FileError",
                              "An Error whose cause is the file system: a file that cannot be "
                              "opened, read or written, or a path that names no archive.",
                              PyExc_OSError);
  argument_error_class = subclass(
      "ArgumentError",
      "An Error in what was asked: a namespace the archive does not have or needs, a value out "
      "of range, an unknown name.",
      PyExc_ValueError);
  not_found_class =
      subclass("NotFoundError", "An Error for a file id the archive lacks.", PyExc_LookupError);
  out_of_memory_class = subclass(
      "OutOfMemoryError",
      "An Error (and a MemoryError) for memory the work could not have: an entry's content too "
      "large to hold, its message naming the entry.",
      PyExc_MemoryError);
}

void raise(const dat::DatError& error) {
  // A record read error's framed report is for a terminal: here it is one line.
  raise_as(class_for(error), dat::holds_read_error(error) ? dat::one_line_text(error)
                                                           : dat::report_text(error));
}

void raise_in(const dat::DatError& error, std::string_view file, std::string_view entry) {
  if (!dat::holds_read_error(error)) raise(error);
  raise_as(class_for(error), dat::read_error_line(file, entry, error));
}

void raise_out_of_memory(const std::string& text) { raise_as(out_of_memory_class, text); }

void raise_text(const std::string& text) { raise_as(error_class, text); }

void raise_argument(const std::string& text) { raise_as(argument_error_class, text); }

}  // namespace vandrel::python
