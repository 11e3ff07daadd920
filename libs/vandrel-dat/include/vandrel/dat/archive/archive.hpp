#pragma once
// Archive: an archive of either kind, a DAT file or a VRA archive, chosen by
// the path's extension or by probing for a sibling file. Every command and
// every whole-archive operation reads through it.
//
//   auto archive = vandrel::dat::Archive::open("portal.dat");
//   if (!archive) return archive.error().message();
//   auto bytes = archive->get_file_in_namespace(std::nullopt, 0x0E00000E);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrel/dat/dat/dat_database.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"

namespace vandrel::dat {

using Bytes = std::vector<std::byte>;

// A namespace chosen by its label, parsed once: none (the archive's only
// namespace), a namespace, or why the text is not one. The error is reported
// by a lookup in a VRA archive; a DAT archive ignores the namespace.
class NamespaceChoice {
 public:
  NamespaceChoice(std::nullopt_t = std::nullopt) {}
  NamespaceChoice(const ResourceNamespace& ns) : parsed_(ns) {}
  NamespaceChoice(const char* label) : NamespaceChoice(std::string_view(label)) {}
  NamespaceChoice(const std::string& label) : NamespaceChoice(std::string_view(label)) {}
  explicit NamespaceChoice(std::string_view label);
  explicit NamespaceChoice(const std::optional<std::string>& label);

  const DatResult<std::optional<ResourceNamespace>>& parsed() const { return parsed_; }

 private:
  DatResult<std::optional<ResourceNamespace>> parsed_{std::nullopt};
};

class Archive {
 public:
  // ".dat"/".vra" (any case) open that reader; another or no extension probes
  // for the ".vra" sibling, then the ".dat" one. Reader errors pass unchanged.
  // A path that is not a regular file (FIFO, socket, device, directory) is
  // refused before it is opened: NotAnArchive "Could not open {:?}: not a
  // regular file"; a path with neither sibling: NotAnArchive "Could not open
  // provider for {:?}. Expected .vra or .dat".
  [[nodiscard]] static DatResult<Archive> open(const std::filesystem::path& path);
  // The file open() would read, and whether it reads it as a DAT file; the
  // same errors as open() when no file qualifies.
  struct Located {
    std::filesystem::path path;
    bool is_dat;
  };
  [[nodiscard]] static DatResult<Located> locate(const std::filesystem::path& path);

  // The path of the archive opened (the sibling found, when probing).
  const std::filesystem::path& path() const { return path_; }
  // "DAT" or "VRA".
  std::string_view kind_text() const;
  const DatDatabase* dat() const { return std::get_if<DatDatabase>(&reader_); }
  const VraReader* vra() const { return std::get_if<VraReader>(&reader_); }

  // The complete, decompressed content of a file; a DAT archive ignores the namespace.
  [[nodiscard]] DatResult<Bytes> get_file_in_namespace(const NamespaceChoice& ns,
                                                       std::uint32_t id) const;
  // The VRA index entry of a file (none for a DAT archive).
  [[nodiscard]] DatResult<std::optional<VraEntry>> get_vra_entry(const NamespaceChoice& ns,
                                                                 std::uint32_t id) const;
  // The file name export gives an entry: "{:08X}.bin", or for a VRA entry
  // with a valid label "<label with / : \ as _>_{:08X}.bin".
  static std::string export_name(std::uint32_t id, const VraEntry* entry);

 private:
  using Reader = std::variant<DatDatabase, VraReader>;
  Archive(Reader reader, std::filesystem::path path)
      : reader_(std::move(reader)), path_(std::move(path)) {}
  Reader reader_;
  std::filesystem::path path_;
};

}  // namespace vandrel::dat
