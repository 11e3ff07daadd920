#pragma once
// vandrel.Entry, the value an archive's walk gives for each entry.

#include <Python.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::python {

namespace py = pybind11;

// A new Entry (a new reference, or nullptr with the error set) of the
// entry's values, its namespace label `ns` (a str, or None) and `type_label`.
PyObject* make_entry(PyObject* ns, PyObject* type_label, const dat::ArchiveEntry& entry);

// Makes the Entry values of one archive's walk, each label made a str once.
class EntryMaker {
 public:
  explicit EntryMaker(bool dat) : dat_(dat) {}
  // `labels`: the walk's labels so far, which the entry's namespace_index
  // indexes.
  py::object make(const dat::ArchiveEntry& entry, const std::vector<std::string>& labels);

 private:
  const py::object& type_label(std::uint32_t code);

  bool dat_;
  std::vector<py::object> labels_;
  std::unordered_map<std::uint32_t, py::object> type_labels_;
};

// Adds the type to the module as "Entry".
void add_entry_type(py::module_& m);

}  // namespace vandrel::python
