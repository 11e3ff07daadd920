// vandrel.diff_records: the record comparison of `diff --records`, each
// change as a dict of the JSON line's members (ids, keys and landblocks as
// ints, values as the record dicts give them).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "errors.hpp"
#include "records.hpp"
#include "vandrel/dat/archive/record_diff.hpp"

namespace vandrel::python {
namespace {

using namespace pybind11::literals;

using Change = dat::RecordChange;

ArchiveHandle open_arg(const py::object& value) {
  if (py::isinstance<ArchiveHandle>(value)) return value.cast<ArchiveHandle>();
  const auto path = value.cast<std::filesystem::path>();
  dat::DatResult<dat::Archive> opened = [&] {
    py::gil_scoped_release release;
    return dat::Archive::open(path);
  }();
  return {std::make_shared<const dat::Archive>(value_or_raise(std::move(opened))), std::nullopt};
}

py::object value(const dat::RecordValue& v) {
  return describe_to_python([&](dat::RecordSink& sink) { dat::describe_value(sink, v); });
}

py::dict entry_dict(const dat::Difference& d) {
  py::dict out("kind"_a = "entry", "key"_a = text(d.key),
               "change"_a = d.kind == dat::Difference::Kind::Added     ? "+"
                            : d.kind == dat::Difference::Kind::Removed ? "-"
                                                                       : "~");
  if (d.size) out["size"] = py::make_tuple(d.size->first, d.size->second);
  if (d.type) out["type"] = py::make_tuple(d.type->first, d.type->second);
  if (d.pruned) out["pruned"] = py::make_tuple(d.pruned->first, d.pruned->second);
  return out;
}

py::dict change_dict(const Change& c) {
  if (c.kind == Change::Kind::Entry) return entry_dict(*c.entry);
  const std::string_view kind = dat::record_kind_name(c.kind);
  py::dict out("kind"_a = py::str(kind.data(), kind.size()), "key"_a = c.key,
               "change"_a = std::string(1, static_cast<char>(c.change)));
  if (c.name) out["name"] = text(*c.name);
  if (c.kind == Change::Kind::Landblock && c.change == Change::Change::Changed) {
    out["heights"] = c.heights;
    out["terrain_words"] = c.terrain_words;
  }
  py::list fields;
  for (const auto& f : c.fields) {
    py::dict field("field"_a = text(f.field));
    if (f.old_value) field["old"] = value(*f.old_value);
    if (f.new_value) field["new"] = value(*f.new_value);
    fields.append(std::move(field));
  }
  out["fields"] = std::move(fields);
  return out;
}

py::iterator diff_records(const py::object& old_arg, const py::object& new_arg,
                          const py::object& ns, const py::object& threads,
                          const std::string& errors) {
  if (errors != "strict" && errors != "skip") {
    raise_argument(fmt::format("errors must be \"strict\" or \"skip\", not {:?}", errors));
  }
  const ArchiveHandle a = open_arg(old_arg);
  const ArchiveHandle b = open_arg(new_arg);
  const dat::RecordDiffOptions options{.namespace_label = to_label(ns),
                                       .threads = to_threads(threads)};
  std::vector<Change> changes;
  std::vector<std::string> skips;
  auto counts = [&] {
    const dat::Archive& first = a.get();
    const dat::Archive& second = b.get();
    py::gil_scoped_release release;
    return dat::diff_records(first, second, options,
                             {.skip = [&](std::string_view s) { skips.emplace_back(s); },
                              .change = [&](const Change& c) { changes.push_back(c); }});
  }();
  value_or_raise(std::move(counts));
  if (!skips.empty() && errors == "strict") raise_text(skips.front());
  py::list out;
  for (const Change& c : changes) out.append(change_dict(c));
  return py::iter(out);
}

}  // namespace

void add_record_diff(py::module_& m) {
  m.def("diff_records", &diff_records, "old"_a, "new"_a, py::kw_only(), "namespace"_a = py::none(),
        "threads"_a = py::none(), "errors"_a = "strict",
        "Compares the decoded records of two archives (paths or Archives, of either kind) as "
        "`diff --records` does, and yields each change as a dict of the members of its "
        "--jsonl line: kind ('weenie', 'spell', 'spell-set', 'landblock', 'entry'), key, "
        "change ('+', '-', '~'), name, fields [{'field', 'old', 'new'}], for a landblock "
        "heights and terrain_words, for an entry size, type and pruned as (old, new). A record "
        "that cannot be read raises vandrel.Error naming it; with errors=\"skip\" it is passed "
        "over.");
}

}  // namespace vandrel::python
