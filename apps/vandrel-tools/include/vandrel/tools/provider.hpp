#pragma once
// Provider: the archive a command reads, a DAT file or a VRA archive, chosen
// by the path's extension or by probing for a sibling file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"
#include "vandrel/tools/report.hpp"

namespace vandrel::tools {

using Bytes = std::vector<std::byte>;

// A --namespace argument, parsed once per run: none (the archive's only
// namespace), a namespace, or why the text is not one. The error is reported
// by a lookup in a VRA archive; a DAT archive ignores the namespace.
class NamespaceArg {
 public:
  NamespaceArg(std::nullopt_t = std::nullopt) {}
  NamespaceArg(const dat::ResourceNamespace& ns) : parsed_(ns) {}
  NamespaceArg(const char* label) : NamespaceArg(std::string_view(label)) {}
  NamespaceArg(const std::string& label) : NamespaceArg(std::string_view(label)) {}
  explicit NamespaceArg(std::string_view label);
  explicit NamespaceArg(const std::optional<std::string>& label);

  const dat::DatResult<std::optional<dat::ResourceNamespace>>& parsed() const { return parsed_; }

 private:
  dat::DatResult<std::optional<dat::ResourceNamespace>> parsed_{std::nullopt};
};

class Provider {
 public:
  // ".dat"/".vra" (any case) open that reader; another or no extension probes
  // for the ".vra" sibling, then the ".dat" one. Reader errors pass unchanged.
  // A path that is not a regular file (FIFO, socket, device, directory) is
  // refused before it is opened.
  [[nodiscard]] static std::expected<Provider, Report> open(const std::filesystem::path& path);
  // The path of the archive opened (the sibling found, when probing).
  const std::filesystem::path& path() const { return path_; }

  // "DAT" or "VRA".
  std::string_view kind_text() const;
  const dat::DatDatabase* dat() const { return std::get_if<dat::DatDatabase>(&reader_); }
  const dat::VraReader* vra() const { return std::get_if<dat::VraReader>(&reader_); }

  // The complete, decompressed content of a file; a DAT archive ignores the namespace.
  [[nodiscard]] dat::DatResult<Bytes> get_file_in_namespace(const NamespaceArg& namespace_label,
                                                            std::uint32_t id) const;
  // The VRA index entry of a file (none for a DAT archive).
  [[nodiscard]] dat::DatResult<std::optional<dat::VraEntry>> get_vra_entry(
      const NamespaceArg& namespace_label, std::uint32_t id) const;
  // "{:08X}.bin", or for a VRA entry "<label with / : \ as _>_{:08X}.bin".
  std::string default_export_name(const NamespaceArg& namespace_label, std::uint32_t id) const;
  // The same name for an entry already found (none for a DAT file).
  static std::string export_name(std::uint32_t id, const dat::VraEntry* entry);

 private:
  using Reader = std::variant<dat::DatDatabase, dat::VraReader>;
  Provider(Reader reader, std::filesystem::path path)
      : reader_(std::move(reader)), path_(std::move(path)) {}
  Reader reader_;
  std::filesystem::path path_;
};

}  // namespace vandrel::tools
