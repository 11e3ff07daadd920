#pragma once
// The records as plain Python values: each built by the record model's one
// rendering (vandrel/dat/records/record_documents.hpp) into a sink that
// makes dicts and lists directly, so the keys and values are those of the
// command line's JSON, with ids as ints.

#include <functional>

#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "vandrel/dat/records/record_sink.hpp"

namespace vandrel::python {

py::dict meta(const ArchiveHandle& self);
py::list spells(const ArchiveHandle& self, const py::object& fields, const py::object& preset,
                const py::object& schools, const py::object& categories, const py::object& ns);
py::dict weenie(const ArchiveHandle& self, const py::object& file_id, const py::object& ns);
py::object weenie_by_wcid(const ArchiveHandle& self, const py::object& wcid);
// The iterator of weenies(errors=..., flat=...): "strict" raises
// vandrel.Error naming a weenie table that cannot be read, "skip" passes
// over it; `flat` gives each weenie as one flat dict, its properties under
// "{kind}_{key}" ("int_19").
py::object weenies(const ArchiveHandle& self, const std::string& errors, bool flat);
py::dict landblock(const ArchiveHandle& self, const py::object& lb, const py::object& ns);
py::list objects(const ArchiveHandle& self, const py::object& lb, const py::object& ns);

// A document of the record model as the Python sink builds it.
py::object describe_to_python(const std::function<void(dat::RecordSink&)>& describe);

// Registers the iterator types the record calls return.
void add_record_types(py::module_& m);

}  // namespace vandrel::python
