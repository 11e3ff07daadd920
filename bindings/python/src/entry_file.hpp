#pragma once
// What Archive.open() reads an entry through, and Archive.extract().

#include <pybind11/pybind11.h>

#include "bindings.hpp"

namespace vandrel::python {

// Adds Archive._entry(file_id, namespace=None), which gives the reader
// vandrel.EntryFile reads through, and Archive.extract().
void add_entry_files(py::module_& m, py::class_<ArchiveHandle>& archive);

}  // namespace vandrel::python
