/*
 * Opens an archive path as a Provider over either a DAT database or a VRA reader, and reads
 * entries and export names through it. The format comes from a .vra or .dat extension. A path with
 * neither is tried with the vra extension, then with dat, and the first that has metadata is
 * opened. Each open first refuses a path that exists but is not a regular file. VRA lookups take a
 * NamespaceArg: an invalid label fails the lookup, no label searches by id alone, and a label
 * narrows the search, while DAT lookups ignore it.
 */
#include "vandrel/tools/provider.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "vandrel/tools/file_io.hpp"
#include "vandrel/tools/text.hpp"
#include "vandrel/tools/try.hpp"

namespace vandrel::tools {
namespace {

enum class Format { Dat, Vra, Unknown };

Format format_of(const std::filesystem::path& path) {
  if (has_extension(path, "vra")) return Format::Vra;
  if (has_extension(path, "dat")) return Format::Dat;
  return Format::Unknown;
}

// An archive must be a regular file: opening a FIFO would wait for a writer,
// and a device or directory is no archive. A path without a status is left
// to the reader, which reports the system's error.
std::expected<void, Report> refuse_irregular(const std::filesystem::path& path) {
  auto st = file_status(path);
  // Only an existing non-regular file is refused here; a path with no status passes on so the
  // reader's own error explains it.
  if (!st || S_ISREG(st->st_mode)) return {};
  return std::unexpected(
      Report(fmt::format("Could not open {}: not a regular file", quote(path.native()))));
}

}  // namespace

std::expected<Provider, Report> Provider::open(const std::filesystem::path& path) {
  auto open_dat = [](const std::filesystem::path& p) -> std::expected<Provider, Report> {
    REPORT_TRY_VOID(refuse_irregular(p));
    auto db = dat::DatDatabase::open(p);
    if (!db) return std::unexpected(Report(db.error()));
    return Provider(std::move(*db), p);
  };
  auto open_vra = [](const std::filesystem::path& p) -> std::expected<Provider, Report> {
    REPORT_TRY_VOID(refuse_irregular(p));
    auto reader = dat::VraReader::open(p);
    if (!reader) return std::unexpected(Report(reader.error()));
    return Provider(std::move(*reader), p);
  };
  switch (format_of(path)) {
    case Format::Vra:
      return open_vra(path);
    case Format::Dat:
      return open_dat(path);
    case Format::Unknown:
      break;
  }
  // The vra form is tried first, so when both files exist the VRA archive wins; if neither exists,
  // the error quotes the path as given.
  if (auto vra = with_extension(path, "vra"); has_metadata(vra)) return open_vra(vra);
  if (auto dat = with_extension(path, "dat"); has_metadata(dat)) return open_dat(dat);
  return std::unexpected(Report(fmt::format("Could not open provider for {}. Expected .vra or .dat",
                                            quote(path.native()))));
}

// Keeps either the parsed namespace or the parse error; the error surfaces only when a VRA lookup
// uses it.
NamespaceArg::NamespaceArg(std::string_view label) {
  auto ns = dat::ResourceNamespace::make(label);
  if (ns) {
    parsed_ = *ns;
  } else {
    parsed_ = std::unexpected(std::move(ns).error());
  }
}

// An absent label leaves parsed_ default-constructed, which find_vra_entry treats as a search by
// id alone.
NamespaceArg::NamespaceArg(const std::optional<std::string>& label) {
  if (label) *this = NamespaceArg(std::string_view(*label));
}

// Any provider without a DAT database is reported as VRA.
std::string_view Provider::kind_text() const { return dat() ? "DAT" : "VRA"; }

namespace {

// The entry of an id, in the given namespace or in the archive's only one.
dat::DatResult<dat::VraEntry> find_vra_entry(const dat::VraReader& reader,
                                             const NamespaceArg& namespace_label,
                                             std::uint32_t id) {
  const auto& ns = namespace_label.parsed();
  if (!ns) return std::unexpected(ns.error());
  // No namespace given: the lookup uses the id alone.
  if (!*ns) return reader.find_entry(id);
  return reader.find_entry_with_namespace_id(**ns, id);
}

}  // namespace

dat::DatResult<Bytes> Provider::get_file_in_namespace(const NamespaceArg& namespace_label,
                                                      std::uint32_t id) const {
  // The namespace argument is ignored for DAT, even when its label failed to parse.
  if (const auto* db = dat()) return db->get_file(id);
  const auto& reader = *vra();
  auto entry = find_vra_entry(reader, namespace_label, id);
  if (!entry) return std::unexpected(std::move(entry).error());
  return reader.read_entry_data(*entry);
}

dat::DatResult<std::optional<dat::VraEntry>> Provider::get_vra_entry(
    const NamespaceArg& namespace_label, std::uint32_t id) const {
  // A DAT provider has no VRA entries, which is a success with an empty optional rather than an
  // error.
  if (dat()) return std::nullopt;
  auto entry = find_vra_entry(*vra(), namespace_label, id);
  if (!entry) return std::unexpected(std::move(entry).error());
  return std::optional<dat::VraEntry>(*entry);
}

std::string Provider::default_export_name(const NamespaceArg& namespace_label,
                                          std::uint32_t id) const {
  // Any failure to find the entry falls back to the plain name.
  if (const auto* reader = vra()) {
    if (auto entry = find_vra_entry(*reader, namespace_label, id)) return export_name(id, &*entry);
  }
  return export_name(id, nullptr);
}

std::string Provider::export_name(std::uint32_t id, const dat::VraEntry* entry) {
  // An entry whose stored label is not valid takes the plain name too.
  auto ns = entry ? entry->namespace_id() : std::unexpected(dat::DatError::not_found(id));
  // Without a valid namespace, id 0x0600ABCD yields "0600ABCD.bin".
  if (!ns) return fmt::format("{:08X}.bin", id);
  std::string label(ns->as_str());
  for (char& c : label) {
    // Separators are replaced so the label cannot add path components; a label "a/b" gives
    // "a_b_0600ABCD.bin".
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  return fmt::format("{}_{:08X}.bin", label, id);
}

}  // namespace vandrel::tools
