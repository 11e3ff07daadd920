#pragma once
// vandrel.Entry, the value an archive's walk gives for each entry.

#include <Python.h>
#include <pybind11/pybind11.h>

#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::python {

namespace py = pybind11;

// A new Entry (a new reference, or nullptr with the error set) of the
// entry's values, its namespace label `ns` (a str, or None) and `type_label`.
PyObject* make_entry(PyObject* ns, PyObject* type_label, const dat::ArchiveEntry& entry);

// Adds the type to the module as "Entry".
void add_entry_type(py::module_& m);

}  // namespace vandrel::python
