// vandrel.open, Archive, Entry and the records as plain Python values.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.hpp"
#include "content.hpp"
#include "entry.hpp"
#include "entry_file.hpp"
#include "records.hpp"
#include "vandrel/dat/archive/entry_read.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/dat/block_chain.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/file_type.hpp"

namespace vandrel::python {
namespace {

using namespace pybind11::literals;

// Walks the archive's entries through a cursor, making Entry values: no
// list of a million entries is held. Once the archive is closed its next
// step raises.
class EntryIterator {
 public:
  // Members are initialised in declaration order: archive_ copies the pointer out of open_, and
  // cursor_ is then built on *archive_, so moving these fields would build the cursor on an empty
  // pointer. The maker is told whether the archive is a DAT, which picks how it labels type codes.
  EntryIterator(std::shared_ptr<const OpenArchive> open, std::optional<std::uint32_t> type)
      : open_(std::move(open)), archive_(open_->archive), cursor_(*archive_), type_(type),
        maker_(archive_->dat() != nullptr) {}

  // The closed check reads open_, the OpenArchive shared with the handle, since close() empties it
  // there; archive_ still holds the archive, so without this check a closed archive would go on
  // walking. Entries of another type code are skipped inside this loop, so a filtered walk makes
  // no Python call for them.
  py::object next() {
    if (!open_->archive) raise_closed();
    while (true) {
      // The cursor's error is raised as a Python exception; a null entry means the index is
      // exhausted.
      const dat::ArchiveEntry* e = value_or_raise(cursor_.next());
      if (!e) throw py::stop_iteration();
      if (type_ && e->type_code != *type_) continue;
      return maker_.make(*e, cursor_.labels());
    }
  }

  // The cursor is given no type code, so with a type filter this count also includes entries the
  // filter will skip.
  std::size_t remaining() const { return static_cast<std::size_t>(cursor_.remaining()); }

 private:
  // Shared with the ArchiveHandle and its copies; only the closed check reads it.
  std::shared_ptr<const OpenArchive> open_;
  // Keeps the archive alive for cursor_ after close() has emptied open_.
  std::shared_ptr<const dat::Archive> archive_;
  dat::EntryCursor cursor_;
  std::optional<std::uint32_t> type_;
  EntryMaker maker_;
};

// Every entry with its content, in the order the contents lie in the file,
// read through the archive's read-ahead window: one pass over the file
// however the entries are scattered in it. Once the archive is closed its
// next step raises.
class ContentIterator {
 public:
  // held_ is the handle's archive and read-ahead window taken when contents() was called; the
  // Entry labels come from held_.archive because open_ may be emptied later.
  ContentIterator(std::shared_ptr<const OpenArchive> open, OpenArchive held, dat::EntryList list,
                  std::optional<std::uint32_t> type)
      : open_(std::move(open)), held_(std::move(held)), list_(std::move(list)), type_(type),
        maker_(held_.archive->dat() != nullptr) {}

  // next_ is advanced before the type check and before the read, so an entry whose content raises
  // is not retried: calling next again goes on with the following entry.
  py::tuple next() {
    if (!open_->archive) raise_closed();
    const auto& entries = list_.entries;
    while (next_ < entries.size()) {
      const dat::ArchiveEntry& e = entries[next_++];
      if (type_ && e.type_code != *type_) continue;
      // The label passed to entry_bytes names the entry's namespace in any read error; the shared
      // read-ahead window is what makes the storage-ordered walk a single pass.
      return py::make_tuple(maker_.make(e, list_.labels), entry_bytes(held_, e, list_.label(e)));
    }
    // next_ stays at the list's end, so every later call raises StopIteration again.
    throw py::stop_iteration();
  }

 private:
  std::shared_ptr<const OpenArchive> open_;
  // Keeps the archive and window alive while contents are read, even if close() runs between
  // steps.
  OpenArchive held_;
  // Already sorted by storage position, not index order.
  dat::EntryList list_;
  std::optional<std::uint32_t> type_;
  EntryMaker maker_;
  // Index into list_.entries of the next entry to look at.
  std::size_t next_ = 0;
};

// The Python iterator over an EntryIterator: a plain type of the
// interpreter's, so that each step is one C call (a walk takes a million).
struct EntryIteratorObject {
  // walk is owned by this object: set by wrap_entry_iterator and deleted in
  // entry_iterator_dealloc.
  PyObject_HEAD
  EntryIterator* walk;
};
// Set once by add_entry_iterator_type; wrap_entry_iterator needs it, so the type must be added
// before any archive is iterated.
PyTypeObject* entry_iterator_type = nullptr;

// No C++ exception may leave a C slot. A null return with no error set is how tp_iternext signals
// exhaustion, so StopIteration is swallowed, while a Python error is put back as the current
// exception before returning null.
PyObject* entry_iterator_next(PyObject* self) {
  try {
    // release() hands the new reference over to the interpreter.
    return reinterpret_cast<EntryIteratorObject*>(self)->walk->next().release().ptr();
  } catch (py::stop_iteration&) {
    return nullptr;
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  }
}

void entry_iterator_dealloc(PyObject* self) {
  // The type is read first because self is gone after tp_free; instances of a heap type hold a
  // reference to it, which is dropped last.
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<EntryIteratorObject*>(self)->walk;
  type->tp_free(self);
  Py_DECREF(type);
}

// Lets list() and similar callers size their result ahead.
PyObject* entry_iterator_length_hint(PyObject* self, PyObject*) {
  return PyLong_FromSize_t(reinterpret_cast<EntryIteratorObject*>(self)->walk->remaining());
}

PyMethodDef entry_iterator_methods[] = {
    {"__length_hint__", entry_iterator_length_hint, METH_NOARGS, "Entries not yet given."},
    {nullptr, nullptr, 0, nullptr}};

void add_entry_iterator_type(py::module_& m) {
  // Py_tp_iter returning self makes the object its own iterator, as Python requires of an
  // iterator.
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The entries of an archive, in index order.")},
      {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void*>(entry_iterator_next)},
      {Py_tp_dealloc, reinterpret_cast<void*>(entry_iterator_dealloc)},
      {Py_tp_methods, entry_iterator_methods},
      {0, nullptr}};
  static PyType_Spec spec = {"vandrel._EntryIterator", sizeof(EntryIteratorObject), 0,
                             Py_TPFLAGS_DEFAULT, slots};
  // The reference PyType_FromSpec returns is handed to the module by the steal, so the raw
  // entry_iterator_type pointer stays valid as long as the module holds it.
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) throw py::error_already_set();
  entry_iterator_type = reinterpret_cast<PyTypeObject*>(type);
  m.add_object("_EntryIterator", py::reinterpret_steal<py::object>(type));
}

py::object wrap_entry_iterator(EntryIterator walk) {
  // Held in a unique_ptr until the allocation succeeds, so a failed allocation frees the walk
  // instead of leaking it.
  auto owned = std::make_unique<EntryIterator>(std::move(walk));
  PyObject* object = PyType_GenericAlloc(entry_iterator_type, 0);
  if (!object) throw py::error_already_set();
  reinterpret_cast<EntryIteratorObject*>(object)->walk = owned.release();
  return py::reinterpret_steal<py::object>(object);
}

// ---- Archive methods.

ArchiveHandle open_archive(const std::filesystem::path& path, const py::object& ns) {
  // A namespace given at opening is checked once here rather than failing at each later lookup
  // that uses it.
  auto label = to_label(ns);
  if (label) {
    // Refused at opening, as the command line refuses it before any lookup.
    if (auto parsed = dat::NamespaceChoice(*label).parsed(); !parsed) raise(parsed.error());
  }
  // The file is opened with the GIL released; the lambda ends the release before any error is
  // raised, since raising needs the GIL.
  dat::DatResult<dat::Archive> opened = [&] {
    py::gil_scoped_release release;
    return dat::Archive::open(path);
  }();
  if (!opened) raise_in(opened.error(), path.string(), "");
  // The archive is shared so that copies of the handle and iterators over it can outlive close().
  return {std::make_shared<const dat::Archive>(std::move(*opened)), std::move(label)};
}

py::object entries(const ArchiveHandle& self, const py::object& type) {
  std::optional<std::uint32_t> code;
  if (!type.is_none()) code = to_u32(type, "type");
  // Called only for its check: it raises when the archive is closed; the pointer is dropped and
  // the iterator takes its own from self.open.
  self.shared();
  return wrap_entry_iterator(EntryIterator(self.open, code));
}

// Unlike entries(), this lists the whole index in memory, then orders it by storage position; both
// run without the GIL, with held keeping the archive alive if another thread closes it meanwhile.
// The sort runs only when the listing succeeded.
ContentIterator contents(const ArchiveHandle& self, const py::object& type) {
  std::optional<std::uint32_t> code;
  if (!type.is_none()) code = to_u32(type, "type");
  OpenArchive held = self.hold();
  dat::DatResult<dat::EntryList> list = [&]() -> dat::DatResult<dat::EntryList> {
    py::gil_scoped_release release;
    auto listed = dat::list_entries(*held.archive);
    if (listed) dat::sort_by_storage(*listed);
    return listed;
  }();
  return ContentIterator(self.open, std::move(held), value_or_raise(std::move(list)), code);
}

std::size_t entry_count(const ArchiveHandle& self) {
  const auto held = self.shared();
  const dat::Archive& a = *held;
  // A DAT counts the files of its in-memory directory; a VRA takes the count from its header.
  return a.dat() ? a.dat()->files().size() : a.vra()->header().entry_count;
}

py::bytes read(const ArchiveHandle& self, const py::object& file_id, const py::object& ns) {
  // Raises NotFoundError or a namespace error before any content is read.
  const FoundEntry found = find_entry(self, to_u32(file_id, "file_id"), ns);
  return entry_bytes(found.held, found.entry, found.label);
}

py::bytes read_stored(const ArchiveHandle& self, const py::object& file_id, const py::object& ns) {
  const std::uint32_t id = to_u32(file_id, "file_id");
  // The namespace is resolved while the GIL is still held, since the lambda below runs without it.
  const dat::NamespaceChoice choice = self.choice(ns);
  const auto held = self.shared();
  const dat::Archive& a = *held;
  dat::DatResult<dat::Bytes> bytes = [&]() -> dat::DatResult<dat::Bytes> {
    py::gil_scoped_release release;
    // A DAT lookup ignores the namespace choice and returns the file's block chain as stored; only
    // a VRA entry is looked up through it.
    if (const auto* db = a.dat()) {
      const dat::DatFileEntry* entry = db->files().find(id);
      if (!entry) return std::unexpected(dat::DatError::not_found(id));
      return db->read_file_data(entry->offset, entry->size);
    }
    auto found = a.get_vra_entry(choice, id);
    if (!found) return std::unexpected(std::move(found.error()));
    const dat::VraEntry& entry = **found;
    // The entry's range is checked against the file before comp_size bytes are allocated, so a
    // damaged index cannot ask for a buffer beyond the file.
    if (auto inside = a.vra()->check_entry_range(entry); !inside) {
      return std::unexpected(std::move(inside.error()));
    }
    dat::Bytes stored(entry.comp_size);
    if (auto got = a.vra()->file().read_exact_at(stored, entry.offset); !got) {
      return std::unexpected(dat::DatError(got.error()));
    }
    return stored;
  }();
  // Unlike read(), the content is copied once more here into the Python bytes object.
  const auto content = value_or_raise(std::move(bytes));
  return py::bytes(reinterpret_cast<const char*>(content.data()), content.size());
}

// A file id given as a mapping key: an int, else TypeError.
void check_key(const py::object& file_id) {
  // bool is a subclass of int in Python, so True and False are refused explicitly.
  if (!PyLong_Check(file_id.ptr()) || PyBool_Check(file_id.ptr())) {
    throw py::type_error(fmt::format("A file id is an int, not {}", Py_TYPE(file_id.ptr())->tp_name));
  }
}

bool contains(const ArchiveHandle& self, const py::object& file_id) {
  check_key(file_id);
  const long long number = PyLong_AsLongLong(file_id.ptr());
  // An int too large for long long sets OverflowError with -1; clearing it lets -1 fall to the
  // range check: 2**40 gives -1 and so False, as 4294967296 (above 0xFFFFFFFF) and -5 also do.
  if (number == -1 && PyErr_Occurred()) PyErr_Clear();
  if (number < 0 || number > 0xFFFFFFFFll) return false;
  const auto id = static_cast<std::uint32_t>(number);
  const auto held = self.shared();
  const dat::Archive& a = *held;
  if (const auto* db = a.dat()) return db->files().find(id) != nullptr;
  // Uses the namespace given at opening, since `in` takes no namespace argument.
  auto found = a.get_vra_entry(self.choice(py::none()), id);
  if (found) return true;
  // Only a missing entry is False; any other lookup error is raised.
  if (found.error().kind() == dat::DatErrorKind::NotFound) return false;
  raise(found.error());
}

}  // namespace

void add_archive(py::module_& m) {
  // Added first: make_entry uses entry_type, which this sets, and every iterator makes Entry
  // values.
  add_entry_type(m);

  add_entry_iterator_type(m);
  // A pybind11 class, unlike _EntryIterator: each step builds a bytes object anyway, so the cost
  // of the binding layer matters less there.
  py::class_<ContentIterator>(m, "_ContentIterator",
                              "The entries with their contents, in the order they lie in the file.")
      .def("__iter__", [](py::object self) { return self; }, "The iterator itself.")
      .def("__next__", &ContentIterator::next, "The next entry and its content.");
  add_record_types(m);

  py::class_<ArchiveHandle> archive(m, "Archive",
                                    "An open archive, a DAT file or a VRA archive. Use vandrel.open().");
  archive
      .def_property_readonly(
          "kind", [](const ArchiveHandle& self) { return text(self.get().kind_text()); },
          "\"DAT\" or \"VRA\".")
      .def_property_readonly(
          "path", [](const ArchiveHandle& self) { return self.get().path(); },
          "The file opened, a pathlib.Path (the sibling found, for a path without extension).")
      .def_property_readonly("meta", &meta, "The archive's header as `meta --json` prints it.")
      .def("__len__", &entry_count, "The number of entries.")
      .def("__iter__", [](const ArchiveHandle& self) { return entries(self, py::none()); },
           "Every entry, in index order.")
      .def("entries", &entries, "type"_a = py::none(),
           "Every entry in index order, or only those of one type code.")
      .def("contents", &contents, "type"_a = py::none(),
           "Every entry with its content, as (Entry, bytes) pairs, in the order the contents lie "
           "in the file (or only those of one type code): the fast way to read them all, one "
           "pass over the file however its writer scattered them. The contents are those read() "
           "gives, and a damaged entry raises its error when reached.")
      .def(
          "__getitem__",
          [](const ArchiveHandle& self, const py::object& id) {
            // Checked before read() so that a non-int key raises TypeError, as a mapping does,
            // rather than to_u32's ArgumentError.
            check_key(id);
            return read(self, id, py::none());
          },
          "The content of a file, as read() gives it.")
      .def("__contains__", &contains, "Whether the archive has a file of this id.")
      .def("read", &read, "file_id"_a, "namespace"_a = py::none(),
           "The content of a file as `export` writes it: expanded when stored compressed.")
      .def("read_stored", &read_stored, "file_id"_a, "namespace"_a = py::none(),
           "The bytes of a file as stored: a DAT file's chain, a VRA entry's stored form.")
      .def("spells", &spells, "fields"_a = py::none(), "preset"_a = py::none(),
           "schools"_a = py::none(), "categories"_a = py::none(), "namespace"_a = py::none(),
           "The spell table's spells as `spell-export` exports them: one dict per spell, by "
           "ascending id, with \"id\" and the fields keyed as the export names them.")
      .def("weenie", &weenie, "file_id"_a, "namespace"_a = py::none(),
           "The weenie record of a file, as `weenie --json` prints it.")
      .def("weenie_by_wcid", &weenie_by_wcid, "wcid"_a,
           "The first weenie of this class id in the weenie tables (its file_id the table's), "
           "or None.")
      .def("weenies", &weenies, py::kw_only(), "errors"_a = "strict", "flat"_a = false,
           "Every weenie of every weenie table (the files whose type is Table, the spell table "
           "aside), as weenie() gives them, table by table in index order. A weenie table that "
           "cannot be read or decoded, or that repeats an earlier entry's id, raises "
           "vandrel.Error naming it; with errors=\"skip\" it is passed over. With flat=True "
           "each weenie is one flat dict, its properties as keys \"int_19\", \"string_1\", ... "
           "(what pd.DataFrame makes the wide table of).")
      .def("landblock", &landblock, "lb"_a, "namespace"_a = py::none(),
           "A landblock's terrain: landblock, id, has_objects, terrain (words) and heights "
           "(bytes), each 9 rows of 9: [i][j] is the vertex i across and j upwards, as the "
           "heightmap report prints them. lb is the landblock number or any file id of it.")
      .def("objects", &objects, "lb"_a, "namespace"_a = py::none(),
           "A landblock's static objects as the object lines print them (lb, id, x, y, z, qw, "
           "qx, qy, qz, scale): loose objects, then buildings; empty when it has none.")
      .def_property_readonly("closed", &ArchiveHandle::closed, "Whether close() was called.")
      .def_property_readonly(
          "namespace",
          [](const ArchiveHandle& self) {
            // Reads the handle's field, not the archive, so it works after close().
            return self.ns ? py::object(text(*self.ns)) : py::object(py::none());
          },
          "The namespace given to vandrel.open(), or None.")
      .def("close", [](ArchiveHandle& self) { self.close(); },
           "Closes the archive: calls under way end first, iterators over it raise at their next "
           "step.")
      .def("__enter__", [](py::object self) { return self; }, "The archive itself.")
      .def(
          "__exit__",
          [](ArchiveHandle& self, py::args) {
            self.close();
            // False lets an exception raised inside the with block propagate.
            return false;
          },
          "Closes the archive.")
      .def("__repr__", [](const ArchiveHandle& self) {
        // Checked first because get() raises once the archive is closed.
        if (self.closed()) return std::string("<vandrel.Archive closed>");
        return fmt::format("<vandrel.Archive {} {:?}>", self.get().kind_text(),
                           self.get().path().string());
      });

  add_entry_files(m, archive);

  m.def("open", &open_archive, "path"_a, "namespace"_a = py::none(),
        "Opens an archive of either kind as the command line does: .dat and .vra by their "
        "extension, another path by its .vra, then its .dat sibling. The namespace, when given, "
        "is used by every lookup that names none.");
}

}  // namespace vandrel::python
