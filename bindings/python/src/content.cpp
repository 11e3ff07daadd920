#include "content.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "vandrel/dat/archive/entry_read.hpp"

namespace vandrel::python {
namespace {

// Contents up to this length get their bytes object before the read lets go
// of the GIL, so that a small read takes the GIL back only once.
constexpr std::uint64_t kMadeAhead = 1u << 20;

// The bytes object a content is read into, made when the read asks for it
// (taking the GIL for that) unless it was made ahead at the right length.
class BytesBuffer {
 public:
  // Needs the GIL.
  explicit BytesBuffer(std::optional<std::uint64_t> expected) {
    if (expected && *expected <= kMadeAhead) bytes_ = make(*expected);
  }

  // Called without the GIL.
  dat::DatResult<std::span<std::byte>> operator()(std::uint64_t size) {
    if (!bytes_ || static_cast<std::uint64_t>(PyBytes_GET_SIZE(bytes_.ptr())) != size) {
      py::gil_scoped_acquire gil;
      bytes_ = make(size);
      if (!bytes_) {
        refused_ = size;
        return std::unexpected(dat::DatError::out_of_memory());
      }
    }
    return std::span(reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes_.ptr())), size);
  }

  // The length asked for that could not be had.
  std::optional<std::uint64_t> refused() const { return refused_; }
  py::bytes take() { return py::reinterpret_steal<py::bytes>(bytes_.release()); }

 private:
  static py::object make(std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return {};
    PyObject* made = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (!made) PyErr_Clear();
    return py::reinterpret_steal<py::object>(made);
  }

  py::object bytes_;
  std::optional<std::uint64_t> refused_;
};

// The content's length when the index records it: a compressed DAT entry
// declares its own inside its stored bytes.
std::optional<std::uint64_t> listed_length(const dat::Archive& archive,
                                           const dat::ArchiveEntry& entry) {
  if (archive.dat()) {
    if (entry.compressed()) return std::nullopt;
    return entry.stored_size;
  }
  return entry.compressed() ? entry.size : entry.stored_size;
}

}  // namespace

FoundEntry find_entry(const ArchiveHandle& self, std::uint32_t id, const py::object& ns) {
  const dat::NamespaceChoice choice = self.choice(ns);
  FoundEntry found{self.hold(), {}, {}};
  const dat::Archive& archive = *found.held.archive;
  // A DAT's directory is in memory; a VRA's index is read.
  dat::DatResult<dat::ArchiveEntry> entry = [&] {
    if (archive.dat()) return dat::find_archive_entry(archive, choice, id);
    py::gil_scoped_release release;
    return dat::find_archive_entry(archive, choice, id);
  }();
  found.entry = value_or_raise(std::move(entry));
  // The entry's key names its namespace: the one given, or a VRA's only one.
  const auto& parsed = choice.parsed();
  if (parsed && *parsed) {
    found.label = (*parsed)->as_str();
  } else if (const auto* vra = archive.vra(); vra && vra->namespace_spans().size() == 1) {
    found.label = vra->namespace_spans().front().namespace_id.as_str();
  }
  return found;
}

py::bytes entry_bytes(const OpenArchive& held, const dat::ArchiveEntry& entry,
                      std::string_view label) {
  BytesBuffer buffer(listed_length(*held.archive, entry));
  dat::DatResult<void> read = [&] {
    py::gil_scoped_release release;
    return dat::read_entry_into(
        *held.archive, entry, [&](std::uint64_t size) { return buffer(size); },
        held.read_ahead.get());
  }();
  const std::string key = dat::entry_key(label, entry.id);
  if (!read && buffer.refused()) {
    raise_out_of_memory(fmt::format("Could not hold the {} bytes of entry {}: out of memory",
                                    *buffer.refused(), key));
  }
  if (!read) raise_in(read.error(), held.archive->path().string(), key);
  return buffer.take();
}

}  // namespace vandrel::python
