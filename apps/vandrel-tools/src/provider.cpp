#include "vandrel/tools/provider.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

enum class Format { Dat, Vra, Unknown };

// The final component's extension: the text after its last dot, unless that
// dot starts the name; a name ending in a dot has an empty extension.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (name.empty() || name == "." || name == ".." || dot == std::string::npos || dot == 0) {
    return std::nullopt;
  }
  return name.substr(dot + 1);
}

Format format_of(const std::filesystem::path& path) {
  const auto ext = extension_of(path);
  if (!ext || !is_valid_utf8(*ext)) return Format::Unknown;
  const std::string lower = ascii_lowercase(*ext);
  if (lower == "vra") return Format::Vra;
  if (lower == "dat") return Format::Dat;
  return Format::Unknown;
}

// The path with its extension replaced, or appended when it has none.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return path;
  std::string stem = name;
  if (auto old = extension_of(path)) stem.resize(name.size() - old->size() - 1);
  return path.parent_path() / (stem + "." + std::string(ext));
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<Provider, Report> Provider::open(const std::filesystem::path& path) {
  auto open_dat = [](const std::filesystem::path& p) -> std::expected<Provider, Report> {
    auto db = dat::DatDatabase::open(p);
    if (!db) return std::unexpected(Report(db.error()));
    return Provider(std::move(*db));
  };
  auto open_vra = [](const std::filesystem::path& p) -> std::expected<Provider, Report> {
    auto reader = dat::VraReader::open(p);
    if (!reader) return std::unexpected(Report(reader.error()));
    return Provider(std::move(*reader));
  };
  switch (format_of(path)) {
    case Format::Vra:
      return open_vra(path);
    case Format::Dat:
      return open_dat(path);
    case Format::Unknown:
      break;
  }
  if (auto vra = with_extension(path, "vra"); has_metadata(vra)) return open_vra(vra);
  if (auto dat = with_extension(path, "dat"); has_metadata(dat)) return open_dat(dat);
  return std::unexpected(Report(fmt::format("Could not open provider for {}. Expected .vra or .dat",
                                            quote(path.native()))));
}

NamespaceArg::NamespaceArg(std::string_view label) {
  auto ns = dat::ResourceNamespace::make(label);
  if (ns) {
    parsed_ = *ns;
  } else {
    parsed_ = std::unexpected(std::move(ns).error());
  }
}

NamespaceArg::NamespaceArg(const std::optional<std::string>& label) {
  if (label) *this = NamespaceArg(std::string_view(*label));
}

std::string_view Provider::kind_text() const { return dat() ? "DAT" : "VRA"; }

namespace {

// The entry of an id, in the given namespace or in the archive's only one.
dat::DatResult<dat::VraEntry> find_vra_entry(const dat::VraReader& reader,
                                             const NamespaceArg& namespace_label,
                                             std::uint32_t id) {
  const auto& ns = namespace_label.parsed();
  if (!ns) return std::unexpected(ns.error());
  if (!*ns) return reader.find_entry(id);
  return reader.find_entry_with_namespace_id(**ns, id);
}

}  // namespace

dat::DatResult<Bytes> Provider::get_file_in_namespace(const NamespaceArg& namespace_label,
                                                      std::uint32_t id) const {
  if (const auto* db = dat()) return db->get_file(id);
  const auto& reader = *vra();
  auto entry = find_vra_entry(reader, namespace_label, id);
  if (!entry) return std::unexpected(std::move(entry).error());
  return reader.read_entry_data(*entry);
}

dat::DatResult<std::optional<dat::VraEntry>> Provider::get_vra_entry(
    const NamespaceArg& namespace_label, std::uint32_t id) const {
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
  if (!ns) return fmt::format("{:08X}.bin", id);
  std::string label(ns->as_str());
  for (char& c : label) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  return fmt::format("{}_{:08X}.bin", label, id);
}

}  // namespace vandrel::tools
