#include "vandrel/dat/archive/archive.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

// An archive must be a regular file: opening a FIFO would wait for a writer,
// and a device or directory is no archive. A path without a status is left
// to the reader, which reports the system's error.
DatResult<void> refuse_irregular(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return std::unexpected(
      DatError::not_an_archive(fmt::format("Could not open {}: not a regular file", quote(path.native()))));
}

bool has_status(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The entry of an id, in the given namespace or in the archive's only one.
DatResult<VraEntry> find_vra_entry(const VraReader& reader, const NamespaceChoice& choice,
                                   std::uint32_t id) {
  const auto& ns = choice.parsed();
  if (!ns) return std::unexpected(ns.error());
  if (!*ns) return reader.find_entry(id);
  return reader.find_entry_with_namespace_id(**ns, id);
}

}  // namespace

NamespaceChoice::NamespaceChoice(std::string_view label) {
  auto ns = ResourceNamespace::make(label);
  if (ns) {
    parsed_ = *ns;
  } else {
    parsed_ = std::unexpected(std::move(ns).error());
  }
}

NamespaceChoice::NamespaceChoice(const std::optional<std::string>& label) {
  if (label) *this = NamespaceChoice(std::string_view(*label));
}

DatResult<Archive::Located> Archive::locate(const std::filesystem::path& path) {
  const auto found = [](const std::filesystem::path& p, bool is_dat) -> DatResult<Located> {
    VDR_TRY_VOID(refuse_irregular(p));
    return Located{p, is_dat};
  };
  if (has_extension(path, "vra")) return found(path, false);
  if (has_extension(path, "dat")) return found(path, true);
  if (auto vra = with_extension(path, "vra"); has_status(vra)) return found(vra, false);
  if (auto dat = with_extension(path, "dat"); has_status(dat)) return found(dat, true);
  return std::unexpected(DatError::not_an_archive(fmt::format(
      "Could not open provider for {}. Expected .vra or .dat", quote(path.native()))));
}

DatResult<Archive> Archive::open(const std::filesystem::path& path) {
  VDR_TRY(Located located, locate(path));
  if (located.is_dat) {
    VDR_TRY(DatDatabase db, DatDatabase::open(located.path));
    return Archive(std::move(db), located.path);
  }
  VDR_TRY(VraReader reader, VraReader::open(located.path));
  return Archive(std::move(reader), located.path);
}

std::string_view Archive::kind_text() const { return dat() ? "DAT" : "VRA"; }

DatResult<Bytes> Archive::get_file_in_namespace(const NamespaceChoice& ns, std::uint32_t id) const {
  if (const auto* db = dat()) return db->get_file(id);
  const auto& reader = *vra();
  VDR_TRY(const VraEntry entry, find_vra_entry(reader, ns, id));
  return reader.read_entry_data(entry);
}

DatResult<std::optional<VraEntry>> Archive::get_vra_entry(const NamespaceChoice& ns,
                                                          std::uint32_t id) const {
  if (dat()) return std::nullopt;
  VDR_TRY(const VraEntry entry, find_vra_entry(*vra(), ns, id));
  return std::optional<VraEntry>(entry);
}

std::string Archive::export_name(std::uint32_t id, const VraEntry* entry) {
  // An entry whose stored label is not valid takes the plain name too.
  auto ns = entry ? entry->namespace_id() : std::unexpected(DatError::not_found(id));
  if (!ns) return fmt::format("{:08X}.bin", id);
  std::string label(ns->as_str());
  for (char& c : label) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  return fmt::format("{}_{:08X}.bin", label, id);
}

}  // namespace vandrel::dat
