// One entry for vandrel.EntryFile (vandrel/_entry_file.py, the file object
// Archive.open gives): an entry stored as is in a VRA archive is read by
// range from the file, never held whole; any other (a compressed entry, a
// DAT's chain of blocks) is read whole once, as read() reads it. And
// Archive.extract: one entry written as `export` or `extract` writes it.

#include "entry_file.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <pybind11/stl/filesystem.h>

#include "content.hpp"
#include "vandrel/dat/archive/native_form.hpp"
#include "vandrel/dat/io/archive_being_read.hpp"
#include "vandrel/dat/io/replacing_file.hpp"

namespace vandrel::python {
namespace {

using namespace pybind11::literals;

class EntryReader {
 public:
  EntryReader(std::shared_ptr<const OpenArchive> open, FoundEntry found)
      : open_(std::move(open)), found_(std::move(found)) {}

  // Whether the content is the stored bytes, read by range.
  bool ranged() const {
    const dat::Archive& a = *found_.held.archive;
    return a.vra() && !found_.entry.compressed() && !dat::is_pruned(a, found_.entry);
  }
  std::uint32_t stored_size() const { return found_.entry.stored_size; }
  // "{archive path}:{ID:08X}".
  py::str name() const {
    return text(fmt::format("{}:{:08X}", found_.held.archive->path().string(), found_.entry.id));
  }

  py::bytes read_all() const {
    check_open();
    return entry_bytes(found_.held, found_.entry, found_.label);
  }

  // Up to `size` bytes from `offset` of a ranged content.
  py::bytes read_at(std::uint64_t offset, std::uint64_t size) const {
    check_open();
    const std::uint64_t length = found_.entry.stored_size;
    offset = std::min(offset, length);
    size = std::min(size, length - offset);
    py::bytes out(nullptr, static_cast<Py_ssize_t>(size));
    std::span<std::byte> into(reinterpret_cast<std::byte*>(PyBytes_AS_STRING(out.ptr())), size);
    dat::DatResult<void> got = [&]() -> dat::DatResult<void> {
      py::gil_scoped_release release;
      auto read = found_.held.archive->vra()->file().read_exact_at(
          into, found_.entry.stored_offset + offset);
      if (!read) return std::unexpected(dat::DatError(read.error()));
      return {};
    }();
    if (!got) {
      raise_in(got.error(), found_.held.archive->path().string(),
               dat::entry_key(found_.label, found_.entry.id));
    }
    return out;
  }

 private:
  void check_open() const {
    if (!open_->archive) raise_closed();
  }

  std::shared_ptr<const OpenArchive> open_;
  FoundEntry found_;
};

// Writes the pieces to `target` through a file that takes its name only
// once complete, refusing the archive being read.
dat::DatResult<void> write_file(const std::filesystem::path& target,
                                const std::filesystem::path& reading,
                                std::initializer_list<std::span<const std::byte>> pieces) {
  if (auto refused = dat::refuse_archive_being_read(target, reading); !refused) return refused;
  auto out = dat::ReplacingFile::create(target);
  if (!out) return std::unexpected(dat::DatError::path_error(target, out.error()));
  std::uint64_t at = 0;
  for (auto piece : pieces) {
    if (auto written = out->file().write_all_at(piece, at); !written) {
      return std::unexpected(dat::DatError(written.error()));
    }
    at += piece.size();
  }
  if (auto done = out->commit(); !done) return std::unexpected(dat::DatError(done.error()));
  return {};
}

// The content as `export` reads it, written into `dir` under export's name
// ("{ID:08X}.bin", a VRA's with its namespace before it), or with `native`
// in its native form as `extract` writes it ("{ID:08X}.jpg", ".wav" or
// ".bin"). Returns the path written.
std::filesystem::path extract(const ArchiveHandle& self, const py::object& file_id,
                              const std::filesystem::path& dir, bool native,
                              const py::object& ns) {
  const std::uint32_t id = to_u32(file_id, "file_id");
  const dat::NamespaceChoice choice = self.choice(ns);
  const auto held = self.shared();
  std::filesystem::path target;
  dat::DatResult<void> written = [&]() -> dat::DatResult<void> {
    py::gil_scoped_release release;
    const dat::Archive& a = *held;
    auto bytes = a.get_file_in_namespace(choice, id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (native) {
      const dat::NativeForm form = dat::native_form(id, *bytes);
      target = dir / fmt::format("{:08X}.{}", id, form.extension);
      return write_file(target, a.path(), {form.prefix_bytes(), form.body});
    }
    std::string name = dat::Archive::export_name(id, nullptr);
    if (a.vra()) {
      auto found = a.get_vra_entry(choice, id);
      if (!found) return std::unexpected(std::move(found.error()));
      name = dat::Archive::export_name(id, *found ? &**found : nullptr);
    }
    target = dir / name;
    return write_file(target, a.path(), {std::span<const std::byte>(*bytes)});
  }();
  if (!written) raise_in(written.error(), target.string(), "");
  return target;
}

}  // namespace

void add_entry_files(py::module_& m, py::class_<ArchiveHandle>& archive) {
  py::class_<EntryReader>(m, "_EntryReader", "One entry, for vandrel.EntryFile.")
      .def_property_readonly("ranged", &EntryReader::ranged,
                             "Whether the content is read by range (its length stored_size).")
      .def_property_readonly("stored_size", &EntryReader::stored_size, "The stored length.")
      .def_property_readonly("name", &EntryReader::name, "The archive's path and the file id.")
      .def("read_all", &EntryReader::read_all, "The whole content, as Archive.read gives it.")
      .def("read_at", &EntryReader::read_at, "offset"_a, "size"_a,
           "Up to size bytes of a ranged content from offset.");
  archive
      .def(
          "_entry",
          [](const ArchiveHandle& self, const py::object& file_id, const py::object& ns) {
            return EntryReader(self.open, find_entry(self, to_u32(file_id, "file_id"), ns));
          },
          "file_id"_a, "namespace"_a = py::none(), "The reader of one entry, for open().")
      .def("extract", &extract, "file_id"_a, "path"_a = ".", "native"_a = false,
           "namespace"_a = py::none(),
           "Writes a file into the directory `path` as `export` writes it (its name "
           "\"{ID:08X}.bin\", a VRA entry's with its namespace before it), or with native=True "
           "in its native form as `extract` writes it (\"{ID:08X}.jpg\", \".wav\" or \".bin\"); "
           "the file takes its name only once complete. Returns the path written.");
}

}  // namespace vandrel::python
