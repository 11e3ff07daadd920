// vandrel.Entry: one entry of an archive's index, made a million times per
// walk. It is a small object of the interpreter's own kind holding the values
// as C integers: an int is made only when a field is asked for, so
// `sum(e.size for e in archive)` makes one int per entry, not five. It reads
// as a named tuple does: fields by name or position, unpacking, equality and
// hashing as the tuple of its fields, _fields, _asdict(), pickling.

#include "entry.hpp"

#include "bindings.hpp"
#include "vandrel/dat/dat/file_type.hpp"

#include <array>
#include <cstdint>

namespace vandrel::python {
namespace {

// A fixed-size C object: ns and type_label are owned references released in dealloc, while the
// five numbers stay C integers until a field is read.
struct EntryObject {
  PyObject_HEAD
  PyObject* ns;          // str, or None
  PyObject* type_label;  // str
  std::uint32_t file_id;
  std::uint32_t type_code;
  std::uint32_t size;
  std::uint32_t stored_size;
  std::uint32_t flags;
};

// This order is the tuple order: field() switches on it, the constructor's keywords, the getters'
// indices and _fields all follow it, so it and the switch in field() must change together.
constexpr std::array<const char*, 7> kFieldNames = {
    "namespace", "file_id", "type_code", "type_label", "size", "stored_size", "flags"};
constexpr Py_ssize_t kFieldCount = kFieldNames.size();

// Set by add_entry_type; make_entry allocates with it and compare uses it to recognise another
// Entry.
PyTypeObject* entry_type = nullptr;

PyObject* new_ref(PyObject* object) {
  Py_INCREF(object);
  return object;
}

EntryObject* as_entry(PyObject* self) { return reinterpret_cast<EntryObject*>(self); }

// Field `i` as a new reference.
PyObject* field(PyObject* self, Py_ssize_t i) {
  // Each call makes a new int, so reading e.size twice makes two; an index outside 0 to 6 sets
  // IndexError, which also ends the old sequence iteration protocol.
  const EntryObject* e = as_entry(self);
  switch (i) {
    case 0: return new_ref(e->ns);
    case 1: return PyLong_FromUnsignedLong(e->file_id);
    case 2: return PyLong_FromUnsignedLong(e->type_code);
    case 3: return new_ref(e->type_label);
    case 4: return PyLong_FromUnsignedLong(e->size);
    case 5: return PyLong_FromUnsignedLong(e->stored_size);
    case 6: return PyLong_FromUnsignedLong(e->flags);
    default:
      PyErr_SetString(PyExc_IndexError, "Entry index out of range");
      return nullptr;
  }
}

// PyTuple_SET_ITEM steals each value, so none is released here; on failure, releasing the tuple
// also releases the items already set, its empty slots being null.
PyObject* as_tuple(PyObject* self) {
  PyObject* tuple = PyTuple_New(kFieldCount);
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < kFieldCount; ++i) {
    PyObject* value = field(self, i);
    if (!value) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, i, value);
  }
  return tuple;
}

PyObject* get_field(PyObject* self, void* closure) {
  // The getter's closure carries the field index set by VDR_FIELD.
  return field(self, reinterpret_cast<Py_ssize_t>(closure));
}

// Registered for both the sequence and the mapping length slots, always 7.
Py_ssize_t length(PyObject*) { return kFieldCount; }

PyObject* item(PyObject* self, Py_ssize_t i) { return field(self, i); }

// e[i] with a negative index counting from the end, e[a:b] as the tuple's.
PyObject* subscript(PyObject* self, PyObject* key) {
  // Integers index directly; a negative index adds 7, so e[-1] is 6, the flags, and e[-8] becomes
  // -1, which field() refuses with IndexError. Anything else, a slice such as e[1:3] giving
  // (file_id, type_code), goes through the full tuple.
  if (PyIndex_Check(key)) {
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    if (i < 0) i += kFieldCount;
    return field(self, i);
  }
  PyObject* tuple = as_tuple(self);
  if (!tuple) return nullptr;
  PyObject* out = PyObject_GetItem(tuple, key);
  Py_DECREF(tuple);
  return out;
}

PyObject* iterate(PyObject* self) {
  PyObject* tuple = as_tuple(self);
  if (!tuple) return nullptr;
  PyObject* out = PyObject_GetIter(tuple);
  Py_DECREF(tuple);
  return out;
}

// Compared and hashed as the tuple of its fields, as a named tuple is.
PyObject* compare(PyObject* self, PyObject* other, int op) {
  // Returning NotImplemented for other types lets Python try the other operand's comparison; an
  // Entry and a plain tuple with the same seven values compare equal, and hash() gives them the
  // same hash.
  if (!PyTuple_Check(other) && !PyObject_TypeCheck(other, entry_type)) Py_RETURN_NOTIMPLEMENTED;
  PyObject* mine = as_tuple(self);
  if (!mine) return nullptr;
  // A tuple operand gets its own reference so both sides are released the same way below.
  PyObject* theirs = PyTuple_Check(other) ? new_ref(other) : as_tuple(other);
  if (!theirs) {
    Py_DECREF(mine);
    return nullptr;
  }
  PyObject* out = PyObject_RichCompare(mine, theirs, op);
  Py_DECREF(mine);
  Py_DECREF(theirs);
  return out;
}

Py_hash_t hash(PyObject* self) {
  PyObject* tuple = as_tuple(self);
  // -1 is the hash slot's error value, with the exception already set.
  if (!tuple) return -1;
  const Py_hash_t out = PyObject_Hash(tuple);
  Py_DECREF(tuple);
  return out;
}

PyObject* repr(PyObject* self) {
  const EntryObject* e = as_entry(self);
  // %R calls repr() on the namespace (a str or None) and the label, and each number is cast to the
  // unsigned long that %lu expects.
  return PyUnicode_FromFormat(
      "vandrel.Entry(namespace=%R, file_id=%lu, type_code=%lu, type_label=%R, size=%lu, "
      "stored_size=%lu, flags=%lu)",
      e->ns, static_cast<unsigned long>(e->file_id), static_cast<unsigned long>(e->type_code),
      e->type_label, static_cast<unsigned long>(e->size),
      static_cast<unsigned long>(e->stored_size), static_cast<unsigned long>(e->flags));
}

PyObject* as_dict(PyObject* self, PyObject*) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  for (Py_ssize_t i = 0; i < kFieldCount; ++i) {
    PyObject* value = field(self, i);
    // PyDict_SetItemString does not steal the value, so it is released after insertion and, with
    // Py_XDECREF, also when it is null on failure.
    if (!value || PyDict_SetItemString(dict, kFieldNames[static_cast<std::size_t>(i)], value) < 0) {
      Py_XDECREF(value);
      Py_DECREF(dict);
      return nullptr;
    }
    Py_DECREF(value);
  }
  return dict;
}

PyObject* reduce(PyObject* self, PyObject*) {
  PyObject* tuple = as_tuple(self);
  if (!tuple) return nullptr;
  // "N" hands the tuple's reference to the result while "O" adds one to the type; unpickling calls
  // the type with the seven fields, through construct.
  return Py_BuildValue("(ON)", reinterpret_cast<PyObject*>(Py_TYPE(self)), tuple);
}

// An unsigned 32-bit field given to the constructor.
bool u32_argument(PyObject* value, const char* name, std::uint32_t& out) {
  // bool passes PyLong_Check, so True is taken as 1.
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "Entry %s must be an int", name);
    return false;
  }
  const unsigned long long wide = PyLong_AsUnsignedLongLong(value);
  // A negative int sets OverflowError, which is replaced by the ValueError: -1 and 4294967296 are
  // both refused.
  if (PyErr_Occurred() || wide > 0xFFFFFFFFull) {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "Entry %s must be from 0 to 4294967295", name);
    return false;
  }
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// All seven fields are required, by position or keyword; the strs are checked before the numbers.
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {kFieldNames[0], kFieldNames[1], kFieldNames[2], kFieldNames[3],
                                   kFieldNames[4], kFieldNames[5], kFieldNames[6], nullptr};
  std::array<PyObject*, kFieldCount> values{};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOO:Entry", const_cast<char**>(keywords),
                                   &values[0], &values[1], &values[2], &values[3], &values[4],
                                   &values[5], &values[6])) {
    return nullptr;
  }
  if (values[0] != Py_None && !PyUnicode_Check(values[0])) {
    PyErr_SetString(PyExc_TypeError, "Entry namespace must be a str or None");
    return nullptr;
  }
  if (!PyUnicode_Check(values[3])) {
    PyErr_SetString(PyExc_TypeError, "Entry type_label must be a str");
    return nullptr;
  }
  dat::ArchiveEntry entry;
  if (!u32_argument(values[1], "file_id", entry.id) ||
      !u32_argument(values[2], "type_code", entry.type_code) ||
      !u32_argument(values[4], "size", entry.size) ||
      !u32_argument(values[5], "stored_size", entry.stored_size) ||
      !u32_argument(values[6], "flags", entry.flags)) {
    return nullptr;
  }
  // make_entry takes new references to the namespace and label and copies the five numbers out of
  // entry.
  return make_entry(values[0], values[3], entry);
}

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Both were set with new_ref by make_entry, so releasing them here balances the references taken
  // there.
  Py_DECREF(as_entry(self)->ns);
  Py_DECREF(as_entry(self)->type_label);
  // PyObject_Free pairs with PyObject_New; the type reference each instance of a heap type holds
  // is dropped after it.
  PyObject_Free(self);
  Py_DECREF(type);
}

// The setter is null, so the fields are read-only: assigning one raises AttributeError.
#define VDR_FIELD(i, doc) \
  {const_cast<char*>(kFieldNames[i]), get_field, nullptr, const_cast<char*>(doc), \
   reinterpret_cast<void*>(Py_ssize_t{i})}

PyGetSetDef getters[] = {
    VDR_FIELD(0, "The namespace label (a DAT's dataset label), or None."),
    VDR_FIELD(1, "The file id."),
    VDR_FIELD(2, "The file-type code: a DAT's rule for the dataset, a VRA's stored code."),
    VDR_FIELD(3, "The type as `list --jsonl` labels it."),
    VDR_FIELD(4, "Content bytes (a compressed DAT entry: its stored size)."),
    VDR_FIELD(5, "Stored bytes."),
    VDR_FIELD(6, "The stored flags (bit 0: compressed)."),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

#undef VDR_FIELD

PyMethodDef methods[] = {
    {"_asdict", as_dict, METH_NOARGS, "The fields as a dict, by name, in order."},
    {"__reduce__", reduce, METH_NOARGS, "For pickling: the type and the fields."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// No check is made here: callers pass a str or None for the namespace and a str for the label. A
// null return leaves the allocation's error set.
PyObject* make_entry(PyObject* ns, PyObject* type_label, const dat::ArchiveEntry& entry) {
  EntryObject* e = PyObject_New(EntryObject, entry_type);
  if (!e) return nullptr;
  e->ns = new_ref(ns);
  e->type_label = new_ref(type_label);
  e->file_id = entry.id;
  e->type_code = entry.type_code;
  e->size = entry.size;
  e->stored_size = entry.stored_size;
  e->flags = entry.flags;
  return reinterpret_cast<PyObject*>(e);
}

py::object EntryMaker::make(const dat::ArchiveEntry& entry,
                            const std::vector<std::string>& labels) {
  while (labels_.size() < labels.size()) labels_.push_back(text(labels[labels_.size()]));
  py::handle label =
      entry.namespace_index < labels_.size() ? labels_[entry.namespace_index] : py::none();
  PyObject* made = make_entry(label.ptr(), type_label(entry.type_code).ptr(), entry);
  if (!made) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

const py::object& EntryMaker::type_label(std::uint32_t code) {
  // One label object per type code is made and reused, so a walk of many entries of a few types
  // makes a few strings; a DAT code is labelled as a DatFileType, another archive's code by its
  // stored code.
  auto [at, fresh] = type_labels_.try_emplace(code);
  if (fresh) {
    at->second = dat_ ? text(dat::label(static_cast<dat::DatFileType>(code)))
                      : text(dat::type_code_label(code));
  }
  return at->second;
}

void add_entry_type(py::module_& m) {
  // The "\n--\n\n" after the signature line is CPython's convention for giving inspect the
  // constructor's signature from the docstring.
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(
                      "Entry(namespace, file_id, type_code, type_label, size, stored_size, flags)"
                      "\n--\n\nOne entry of an archive's index, read as a named tuple.")},
      {Py_tp_new, reinterpret_cast<void*>(construct)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(repr)},
      {Py_tp_hash, reinterpret_cast<void*>(hash)},
      {Py_tp_richcompare, reinterpret_cast<void*>(compare)},
      {Py_tp_iter, reinterpret_cast<void*>(iterate)},
      {Py_tp_getset, getters},
      {Py_tp_methods, methods},
      {Py_sq_length, reinterpret_cast<void*>(length)},
      {Py_sq_item, reinterpret_cast<void*>(item)},
      {Py_mp_length, reinterpret_cast<void*>(length)},
      {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
      {0, nullptr}};
  static PyType_Spec spec = {"vandrel.Entry", sizeof(EntryObject), 0, Py_TPFLAGS_DEFAULT, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) throw py::error_already_set();
  py::object owned = py::reinterpret_steal<py::object>(type);
  py::tuple names(kFieldCount);
  for (Py_ssize_t i = 0; i < kFieldCount; ++i) {
    names[static_cast<std::size_t>(i)] = py::str(kFieldNames[static_cast<std::size_t>(i)]);
  }
  // Set on the type after creation: _fields as a named tuple has it, and __match_args__ so that
  // match statements can take the fields by position.
  owned.attr("_fields") = names;
  owned.attr("__match_args__") = names;
  entry_type = reinterpret_cast<PyTypeObject*>(type);
  m.add_object("Entry", owned);
}

}  // namespace vandrel::python
