#include "errors.hpp"

#include <Python.h>


namespace vandrel::python {
namespace {

// The classes of vandrel._errors, and its maker of FileError values.
PyObject* error_class = nullptr;
PyObject* file_error_class = nullptr;
PyObject* argument_error_class = nullptr;
PyObject* not_found_class = nullptr;
PyObject* out_of_memory_class = nullptr;
PyObject* file_error_maker = nullptr;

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

py::str decoded(const std::string& text) {
  PyObject* message =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!message) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(message);
}

[[noreturn]] void raise_as(PyObject* cls, const std::string& text) {
  PyErr_SetObject(cls, decoded(text).ptr());
  throw py::error_already_set();
}

// The errno of the innermost system failure among the error and its causes,
// or 0.
int system_errno(const dat::DatError& error) {
  int found = 0;
  for (const dat::DatError* e = &error; e; e = e->cause()) {
    const dat::IoError* io = e->io_error();
    if (io && !io->is_end_of_data()) found = io->code();
  }
  return found;
}

// The message, then each cause the text does not hold already, after ": ".
std::string cause_once_text(const dat::DatError& error) {
  std::string out = error.message();
  for (const std::string& cause : error.causes()) {
    if (out.find(cause) == std::string::npos) out += ": " + cause;
  }
  return out;
}

// A FileError in one line saying its cause once; with a system failure's
// errno it is the OSError subclass the errno selects, its filename `file`
// (the file the call opened or was reading) when given.
[[noreturn]] void raise_file_error(const dat::DatError& error, std::string_view file) {
  const int code = system_errno(error);
  py::object made = py::reinterpret_borrow<py::object>(file_error_maker)(
      decoded(cause_once_text(error)), code ? py::object(py::int_(code)) : py::none(),
      file.empty() ? py::object(py::none()) : py::object(decoded(std::string(file))));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
  throw py::error_already_set();
}

}  // namespace

void add_exceptions(py::module_& m) {
  // Defined in Python, beside the extension in the package.
  py::module_ defined = py::module_::import("vandrel._errors");
  const auto take = [&](const char* name) {
    py::object cls = defined.attr(name);
    m.add_object(name, cls);
    return cls.release().ptr();  // held for the interpreter's life, as the module holds it
  };
  error_class = take("Error");
  file_error_class = take("FileError");
  argument_error_class = take("ArgumentError");
  not_found_class = take("NotFoundError");
  out_of_memory_class = take("OutOfMemoryError");
  file_error_maker = py::object(defined.attr("file_error")).release().ptr();
}

void raise(const dat::DatError& error) {
  PyObject* cls = class_for(error);
  // A record read error's framed report is for a terminal: here it is one line.
  if (dat::holds_read_error(error)) raise_as(cls, dat::one_line_text(error));
  if (cls == file_error_class) raise_file_error(error, {});
  raise_as(cls, dat::report_text(error));
}

void raise_in(const dat::DatError& error, std::string_view file, std::string_view entry) {
  PyObject* cls = class_for(error);
  if (dat::holds_read_error(error)) raise_as(cls, dat::read_error_line(file, entry, error));
  if (cls == file_error_class) raise_file_error(error, file);
  raise(error);
}

void raise_out_of_memory(const std::string& text) { raise_as(out_of_memory_class, text); }

void raise_text(const std::string& text) { raise_as(error_class, text); }

void raise_argument(const std::string& text) { raise_as(argument_error_class, text); }

}  // namespace vandrel::python
