#pragma once
// The module's exceptions: vandrel.Error and its kinds (defined in
// vandrel/_errors.py), raised from the library's errors with the text the
// command line reports.

#include <string>
#include <string_view>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::python {

namespace py = pybind11;

// Takes the exception classes from vandrel._errors into the module.
void add_exceptions(py::module_& m);

// Raises the error as the class its innermost cause calls for: FileError
// (OSError) for I/O, ArgumentError (ValueError) for a namespace that does not
// fit, NotFoundError (LookupError) for an absent file, OutOfMemoryError
// (MemoryError) for memory that could not be had, Error otherwise; the text
// is the command line's report, but a record read error's in one plain line
// (dat::one_line_text), and a FileError's in one line saying each cause once.
// A FileError whose cause is a system call's failure is also the OSError
// subclass of its errno (FileNotFoundError, ...), with errno and strerror.
// Needs the GIL.
[[noreturn]] void raise(const dat::DatError& error);
// The same, a record read error's line after the file and the entry being
// read, and a FileError's filename the file.
[[noreturn]] void raise_in(const dat::DatError& error, std::string_view file,
                           std::string_view entry);
// OutOfMemoryError with this text.
[[noreturn]] void raise_out_of_memory(const std::string& text);
// Error with this text, for failures the command line words itself.
[[noreturn]] void raise_text(const std::string& text);
// An argument the caller got wrong: ArgumentError with this text.
[[noreturn]] void raise_argument(const std::string& text);

// The value, or the error raised.
template <class T>
T value_or_raise(dat::DatResult<T>&& result) {
  if (!result) raise(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vandrel::python
