// vandrel.diff_records: the record comparison of `diff --records`, each
// change as a dict of the JSON line's members (ids, keys and landblocks as
// ints, values as the record dicts give them).

#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "errors.hpp"
#include "records.hpp"
#include "vandrel/dat/archive/record_diff.hpp"

namespace vandrel::python {
namespace {

using namespace pybind11::literals;

using Change = dat::RecordChange;

// The change's document, an entry's (old, new) pairs as tuples.
py::dict change_dict(const Change& c) {
  auto out = describe_to_python([&](dat::RecordSink& sink) { dat::describe_change(sink, c); })
                 .cast<py::dict>();
  if (c.kind == Change::Kind::Entry) {
    for (const char* pair : {"size", "type", "pruned"}) {
      if (out.contains(pair)) out[pair] = py::tuple(out[pair]);
    }
  }
  return out;
}

// The changes found, each made a dict only when it is asked for: the
// comparison ends before the first is given, and its changes are held as
// the library gives them, not as a list of dicts.
class ChangeIterator {
 public:
  explicit ChangeIterator(std::vector<Change> changes) : changes_(std::move(changes)) {}

  py::dict next() {
    if (next_ == changes_.size()) throw py::stop_iteration();
    return change_dict(changes_[next_++]);
  }

 private:
  std::vector<Change> changes_;
  std::size_t next_ = 0;
};

ChangeIterator diff_records(const py::object& old_arg, const py::object& new_arg,
                          const py::object& ns, const py::object& threads,
                          const std::string& errors) {
  const bool skip = skip_errors(errors);
  // Held through the comparison: another thread may close them meanwhile.
  const auto a = archive_arg(old_arg).shared();
  const auto b = archive_arg(new_arg).shared();
  const dat::RecordDiffOptions options{.namespace_label = to_label(ns),
                                       .threads = to_threads(threads)};
  std::vector<Change> changes;
  std::vector<std::string> skips;
  auto counts = [&] {
    py::gil_scoped_release release;
    return dat::diff_records(*a, *b, options,
                             {.skip = [&](std::string_view s) { skips.emplace_back(s); },
                              .change = [&](const Change& c) { changes.push_back(c); }});
  }();
  value_or_raise(std::move(counts));
  if (!skips.empty() && !skip) raise_text(skips.front());
  return ChangeIterator(std::move(changes));
}

}  // namespace

void add_record_diff(py::module_& m) {
  py::class_<ChangeIterator>(m, "_RecordChangeIterator", "The changes diff_records found.")
      .def("__iter__", [](py::object self) { return self; }, "The iterator itself.")
      .def("__next__", &ChangeIterator::next, "The next change.");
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
