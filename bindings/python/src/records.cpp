// The record calls of Archive: meta, spells, weenie, weenies, landblock and
// objects, each a document of the record model built as Python values.

#include "records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vandrel/common/float_text.hpp"
#include "vandrel/dat/archive/archive_documents.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/weenie_tables.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_ids.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/records/record_documents.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::python {
namespace {

using namespace pybind11::literals;

// The record model's sink for Python: objects as dicts, arrays as lists,
// ids and landblocks as ints, property keys as int keys, floats that are not
// finite as None. Needs the GIL.
class PythonRecordSink : public dat::RecordSink {
 public:
  py::object take() { return std::move(result_); }

  void begin_object() override { open(py::dict()); }
  void end_object() override { open_.pop_back(); }
  void begin_array() override { open(py::list()); }
  void end_array() override { open_.pop_back(); }
  void key(std::string_view name) override { key_ = py::str(name.data(), name.size()); }
  void numbered_key(std::uint64_t number) override { key_ = py::int_(number); }
  void null() override { put(py::none()); }
  void boolean(bool value) override { put(py::bool_(value)); }
  void integer(std::int64_t value) override { put(py::int_(value)); }
  void unsigned_integer(std::uint64_t value) override { put(py::int_(value)); }
  void real(double value) override {
    put(std::isfinite(value) ? py::object(py::float_(value)) : py::object(py::none()));
  }
  // The float of the digits the object lines print.
  void real32(float value) override {
    if (!std::isfinite(value)) return put(py::none());
    char buffer[common::kPlainF32Max + 1];
    *common::write_plain_f32(buffer, value) = '\0';
    put(py::float_(std::strtod(buffer, nullptr)));
  }
  void text(std::string_view value) override { put(python::text(value)); }
  void id(std::uint32_t value) override { put(py::int_(value)); }
  void landblock(std::uint16_t value) override { put(py::int_(value)); }

 protected:
  void put(py::object value) {
    if (open_.empty()) {
      result_ = std::move(value);
    } else if (PyDict_Check(open_.back().ptr())) {
      open_.back().cast<py::dict>()[key_] = std::move(value);
    } else {
      open_.back().cast<py::list>().append(std::move(value));
    }
  }
  void open(py::object container) {
    put(container);
    open_.push_back(std::move(container));
  }

  py::object key_;

 private:
  std::vector<py::object> open_;
  py::object result_;
};

template <class Describe>
py::object build(Describe&& describe) {
  PythonRecordSink sink;
  describe(sink);
  return sink.take();
}

py::dict weenie_dict(const dat::Weenie& weenie, std::uint32_t file_id) {
  return build([&](dat::RecordSink& s) { dat::describe_weenie(s, weenie, file_id); });
}

// The keys of flat weenies, "{kind}_{key}" ("int_19"), each made once per walk.
class FlatKeys {
 public:
  const py::object& get(std::string_view kind, std::uint64_t number) {
    auto at = std::find_if(kinds_.begin(), kinds_.end(),
                           [&](const auto& k) { return k.first == kind; });
    if (at == kinds_.end()) at = kinds_.insert(at, {std::string(kind), {}});
    auto [made, fresh] = at->second.try_emplace(number);
    if (fresh) made->second = py::str(fmt::format("{}_{}", kind, number));
    return made->second;
  }

 private:
  std::vector<std::pair<std::string, std::unordered_map<std::uint64_t, py::object>>> kinds_;
};

// The weenie document as one flat dict: its own members, then each property
// of its bags under "{kind}_{key}".
class FlatWeenieSink final : public PythonRecordSink {
 public:
  explicit FlatWeenieSink(FlatKeys& keys) : keys_(keys) {}

  void begin_object() override {
    if (depth_++ == 0) PythonRecordSink::begin_object();
  }
  void end_object() override {
    if (--depth_ == 0) PythonRecordSink::end_object();
  }
  void key(std::string_view name) override {
    if (depth_ == 2) {
      kind_ = name;  // a bag of properties
    } else if (depth_ == 1 && name != "properties") {
      PythonRecordSink::key(name);
    }
  }
  void numbered_key(std::uint64_t number) override { key_ = keys_.get(kind_, number); }

 private:
  FlatKeys& keys_;
  int depth_ = 0;
  std::string kind_;
};

// The record of file `id` in the namespace the call or the opening names,
// read and decoded without the GIL, the archive held meanwhile.
template <class Record>
dat::DatResult<Record> read_record(const ArchiveHandle& self, const py::object& ns,
                                   std::uint32_t id) {
  const dat::NamespaceChoice choice = self.choice(ns);
  const auto held = self.shared();
  py::gil_scoped_release release;
  auto bytes = held->get_file_in_namespace(choice, id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Record::unpack(*bytes);
}

// A landblock argument: its number (up to 0xFFFF) or any file id of it.
std::uint16_t landblock_arg(const py::handle& value) {
  const std::uint32_t id = to_u32(value, "lb");
  return id <= 0xFFFF ? static_cast<std::uint16_t>(id) : dat::landblock_of(id);
}

// The index of `name` among `names` ("_" and "-" alike), or ArgumentError.
template <std::size_t N>
std::size_t name_index(const std::array<std::string_view, N>& names, std::string name,
                       const char* what) {
  std::replace(name.begin(), name.end(), '_', '-');
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) raise_argument(fmt::format("Unknown {} {:?}", what, name));
  return static_cast<std::size_t>(at - names.begin());
}

template <class Enum, std::size_t N>
std::vector<Enum> enum_list(const py::object& values, const std::array<std::string_view, N>& names,
                            const char* what) {
  std::vector<Enum> out;
  if (values.is_none()) return out;
  for (const py::handle item : values) {
    if (!PyUnicode_Check(item.ptr())) raise_argument(fmt::format("A {} must be a str", what));
    out.push_back(static_cast<Enum>(name_index(names, item.cast<std::string>(), what)));
  }
  return out;
}

// Every weenie of every weenie table (by file type, one entry per index
// position), table by table in index order and by key within a table. A
// table that cannot be read, or that repeats an earlier entry, raises
// vandrel.Error naming it, or with `skip` is passed over.
class WeenieIterator {
 public:
  WeenieIterator(std::shared_ptr<const OpenArchive> open, dat::EntryList list, bool skip,
                 bool flat)
      : open_(std::move(open)), archive_(open_->archive), list_(std::move(list)),
        tables_(dat::weenie_table_positions(list_)), skip_(skip), flat_(flat) {}

  py::dict next() {
    // Once the archive is closed the walk ends at its next step.
    if (!open_->archive) raise_closed();
    while (pos_ == current_.size()) {
      if (table_ == tables_.size()) throw py::stop_iteration();
      const dat::WeenieTablePosition at = tables_[table_++];
      auto failure = load(at);
      if (failure && !skip_) raise_text(failure->text());
    }
    const auto& [key, weenie] = current_[pos_++];
    if (!flat_) return weenie_dict(weenie, file_id_);
    FlatWeenieSink sink(keys_);
    dat::describe_weenie(sink, weenie, file_id_);
    return sink.take();
  }

 private:
  std::optional<dat::WeenieTableFailure> load(const dat::WeenieTablePosition& at) {
    const dat::ArchiveEntry& entry = list_.entries[at.index];
    current_.clear();
    pos_ = 0;
    file_id_ = entry.id;
    if (at.repeated) {
      return dat::WeenieTableFailure{entry.id, dat::WeenieTableFailure::Stage::Repeated};
    }
    py::gil_scoped_release release;
    auto read = dat::read_weenie_table_entry(*archive_, entry);
    if (!read) return std::move(read.error());
    if (*read) current_ = dat::weenies_by_key(std::move(**read));
    return std::nullopt;
  }

  std::shared_ptr<const OpenArchive> open_;
  std::shared_ptr<const dat::Archive> archive_;
  dat::EntryList list_;
  std::vector<dat::WeenieTablePosition> tables_;
  bool skip_;
  bool flat_;
  FlatKeys keys_;
  std::size_t table_ = 0;
  std::vector<std::pair<std::uint32_t, dat::Weenie>> current_;
  std::size_t pos_ = 0;
  std::uint32_t file_id_ = 0;
};

}  // namespace

py::object describe_to_python(const std::function<void(dat::RecordSink&)>& describe) {
  return build(describe);
}

py::dict meta(const ArchiveHandle& self) {
  const auto held = self.shared();
  auto read = [&] {
    py::gil_scoped_release release;
    return dat::read_archive_meta(*held);
  }();
  const auto facts = value_or_raise(std::move(read));
  return build([&](dat::RecordSink& s) { dat::describe_meta(s, facts); });
}

py::list spells(const ArchiveHandle& self, const py::object& fields, const py::object& preset,
                const py::object& schools, const py::object& categories, const py::object& ns) {
  dat::SpellExportRequest request;
  request.fields = enum_list<dat::SpellExportField>(fields, dat::kSpellFieldNames, "spell field");
  request.schools = enum_list<dat::SpellExportSchool>(schools, dat::kSpellSchoolNames, "school");
  if (!preset.is_none()) {
    request.preset = static_cast<dat::SpellExportPreset>(
        name_index(dat::kSpellPresetNames, py::cast<std::string>(preset), "preset"));
  }
  if (!categories.is_none()) {
    for (const py::handle c : categories) request.categories.push_back(to_u32(c, "category"));
  }
  const dat::NamespaceChoice choice = self.choice(ns);
  const auto held = self.shared();
  const dat::Archive& a = *held;
  std::optional<dat::DatError> failed;
  std::optional<std::string> undecoded;
  dat::SpellExportFile file;
  {
    py::gil_scoped_release release;
    auto bytes = a.get_file_in_namespace(choice, dat::kSpellTableId);
    if (!bytes) {
      failed = std::move(bytes.error());
    } else if (auto table = dat::SpellTable::unpack(*bytes); !table) {
      undecoded = table.error().text();
    } else {
      file = dat::export_spell_table(*table, request);
    }
  }
  if (failed) raise(*failed);
  // The decoder's error is the whole text, as spell-export reports it.
  if (undecoded) raise_text(*undecoded);
  py::list out;
  for (const auto& [id, members] : file.spells) {
    out.append(build([&](dat::RecordSink& s) { dat::describe_spell(s, id, members); }));
  }
  return out;
}

py::dict weenie(const ArchiveHandle& self, const py::object& file_id, const py::object& ns) {
  const std::uint32_t id = to_u32(file_id, "file_id");
  const auto decoded = read_record<dat::Weenie>(self, ns, id);
  if (!decoded) {
    raise(dat::DatError::in_context(
        fmt::format("Could not decode a Weenie record from ID {:08X}.", id), decoded.error()));
  }
  return weenie_dict(*decoded, id);
}

py::object weenie_by_wcid(const ArchiveHandle& self, const py::object& wcid_arg) {
  const std::uint32_t wcid = to_u32(wcid_arg, "wcid");
  const auto held = self.shared();
  const dat::Archive& a = *held;
  auto listed = [&] {
    py::gil_scoped_release release;
    return dat::weenie_table_files(a);
  }();
  const auto tables = value_or_raise(std::move(listed));
  std::optional<std::pair<dat::Weenie, std::uint32_t>> hit;
  {
    py::gil_scoped_release release;
    dat::find_weenie_class(a, tables, wcid,
                           [&](const dat::WeenieTableRef& ref, dat::Weenie&& weenie) {
                             hit.emplace(std::move(weenie), ref.id);
                             return false;  // the first table that holds it
                           });
  }
  if (!hit) return py::none();
  return weenie_dict(hit->first, hit->second);
}

py::object weenies(const ArchiveHandle& self, const std::string& errors, bool flat) {
  const bool skip = skip_errors(errors);
  auto archive = self.shared();
  auto listed = [&] {
    py::gil_scoped_release release;
    return dat::list_entries(*archive);
  }();
  auto list = value_or_raise(std::move(listed));
  return py::cast(WeenieIterator(self.open, std::move(list), skip, flat));
}

// The 81 values of a landblock's grid as 9 rows of 9: rows[i][j] is vertex
// (i, j), element 9 * i + j, i across and j upwards as the heightmap report
// prints them.
py::list grid_rows(const py::list& values) {
  py::list rows;
  for (Py_ssize_t i = 0; i + 9 <= static_cast<Py_ssize_t>(values.size()); i += 9) {
    PyObject* row = PyList_GetSlice(values.ptr(), i, i + 9);
    if (!row) throw py::error_already_set();
    rows.append(py::reinterpret_steal<py::list>(row));
  }
  return rows;
}

py::dict landblock(const ArchiveHandle& self, const py::object& lb, const py::object& ns) {
  const std::uint16_t number = landblock_arg(lb);
  const auto terrain = value_or_raise(
      read_record<dat::CellLandblock>(self, ns, dat::terrain_file_id(number)));
  py::dict out = build([&](dat::RecordSink& s) {
    dat::describe_landblock(s, number, terrain, dat::LandblockObjects::Omit, nullptr);
  });
  for (const char* key : {"terrain", "heights"}) out[key] = grid_rows(out[key].cast<py::list>());
  return out;
}

py::list objects(const ArchiveHandle& self, const py::object& lb, const py::object& ns) {
  const std::uint16_t landblock = landblock_arg(lb);
  auto decoded =
      read_record<dat::LandblockInfo>(self, ns, dat::landblock_info_file_id(landblock));
  py::list out;
  // Most landblocks have no static objects.
  if (!decoded && decoded.error().kind() == dat::DatErrorKind::NotFound) return out;
  const auto info = value_or_raise(std::move(decoded));
  PythonRecordSink sink;
  dat::for_each_static_object(
      info, [&](dat::StaticObjectKind, std::uint32_t id, const common::Frame& frame) {
        dat::describe_static_object(sink, id, frame, landblock);
        // The landblock's place on the grid, as the world database gives it.
        py::dict object = sink.take();
        object["grid_x"] = dat::landblock_grid_x(landblock);
        object["grid_y"] = dat::landblock_grid_y(landblock);
        out.append(std::move(object));
      });
  return out;
}

void add_record_types(py::module_& m) {
  py::class_<WeenieIterator>(m, "_WeenieIterator", "The weenies of an archive's weenie tables.")
      .def("__iter__", [](py::object self) { return self; }, "The iterator itself.")
      .def("__next__", &WeenieIterator::next, "The next weenie.");
}

}  // namespace vandrel::python
