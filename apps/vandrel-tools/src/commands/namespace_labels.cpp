// The helper the shell completions call for a --namespace value: the
// namespace labels of the archives named, read from their headers alone.

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/commands.hpp"
#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/vra/vra_reader.hpp"
#include "io/standard_output.hpp"

namespace vandrel::tools {
namespace {

// A VRA archive's labels from its namespace metadata (the index is not
// read); a DAT file's dataset label from its header (the directory is not
// read), none when its dataset has none.
std::vector<std::string> labels_of(const std::filesystem::path& path) {
  auto located = dat::Archive::locate(path);
  if (!located) return {};
  std::vector<std::string> labels;
  if (!located->is_dat) {
    auto vra = dat::VraReader::open(located->path);
    if (!vra) return {};
    for (const auto& span : vra->namespace_spans()) {
      labels.emplace_back(span.namespace_id.as_str());
    }
    return labels;
  }
  auto file = dat::File::open_read(located->path);
  if (!file) return {};
  std::array<std::byte, dat::kDatHeaderSize> bytes;
  if (!file->read_exact_at(bytes, dat::kDatHeaderOffset)) return {};
  auto header = dat::DatHeader::unpack(bytes);
  if (!header || header->magic != dat::kDatMagic) return {};
  if (auto label = dat::dataset_label(dat::dataset_kind(*header))) labels.emplace_back(*label);
  return labels;
}

}  // namespace

void print_namespace_labels(std::span<const char* const> paths) {
  // A crafted archive may hold a million labels: each is looked up once. A
  // label with a control character would break the one-label-a-line list
  // the shells read, so it is not offered.
  std::unordered_set<std::string> printed;
  for (const char* path : paths) {
    for (auto& label : labels_of(path)) {
      if (std::any_of(label.begin(), label.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        continue;
      }
      if (!printed.insert(label).second) continue;
      print_out("{}\n", label);
    }
  }
  StandardOutput::get().flush();
}

}  // namespace vandrel::tools
