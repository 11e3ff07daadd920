#pragma once
// An entry found by its id, and its content as a Python bytes object, read
// straight into it.

#include <cstdint>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"

namespace vandrel::python {

// What a lookup by id finds: the archive held, the entry and its namespace
// label (the one given, or a VRA's only one; else empty).
struct FoundEntry {
  OpenArchive held;
  dat::ArchiveEntry entry;
  std::string label;
};

// The entry of this id in the namespace the call or the opening names;
// raises the lookup's error (NotFoundError, a namespace's ArgumentError).
FoundEntry find_entry(const ArchiveHandle& self, std::uint32_t id, const py::object& ns);

// The entry's content as the library's strict read gives it (a short
// expansion is damage), read into the bytes object itself: besides it the
// call holds only a compressed entry's stored bytes. Lets go of the GIL while
// it reads, `held` holding what it uses. Raises the read's error, a record
// read error after the archive's file and the entry's key (`label` and id);
// OutOfMemoryError naming the entry when its bytes cannot be had.
py::bytes entry_bytes(const OpenArchive& held, const dat::ArchiveEntry& entry,
                      std::string_view label);

}  // namespace vandrel::python
