#pragma once
// Conversion: every entry of every input archive (DAT or VRA) or unpacked
// tree into one new VRA archive. A DAT entry goes under its dataset's label
// (or the namespace given for a DAT input whose dataset has none), with the
// type code of the file-type rule and its content as export writes it; a VRA
// entry keeps its namespace, id, type code, pruned bit and content; a file of
// an unpacked tree (loose_files.hpp) becomes the entry it was unpacked from,
// under the namespace its directory's note names (or the one given). The entries are
// checked and ordered (namespace, then id) before anything is read
// (plan_conversion), then streamed into the output by the parallel writer
// (write_conversion).
//
//   std::vector<ConvertInput> inputs;  // each {path, *Archive::open(path)}
//   auto plan = plan_conversion(inputs, std::nullopt);
//   FileSink sink(std::move(file));
//   auto writer = VraStreamWriter::create(sink, /*compress=*/true);
//   auto count = write_conversion(*plan, inputs, *writer, {.compress = true, .threads = 4});
//   std::move(*writer).finish();

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/io/error.hpp"
#include "vandrel/dat/vra/parallel_writer.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"

namespace vandrel::dat {

struct ConvertInput {
  std::filesystem::path path;  // named in errors
  // An open archive, or a directory laid out as unpack writes it.
  std::variant<Archive, std::filesystem::path> source;
};

// An input as convert takes it: a directory (links followed) as an unpacked
// tree, anything else opened as an archive (Archive::open's errors).
DatResult<ConvertInput> open_convert_input(const std::filesystem::path& path);

// One namespace open_unpacked_tree finds in a directory input, kept listed
// by the plan.
struct ConvertTree {
  std::uint32_t input = 0;
  UnpackedNamespace files;
};

// One entry to convert: where it comes from and the namespace it goes to.
struct ConvertItem {
  std::uint32_t label;  // into ConversionPlan::labels
  std::uint32_t input;  // into the inputs
  // An archive's entry; for a tree's file, its id, type code, listed size
  // and pruned bit, with stored_offset the file's index in its namespace and
  // namespace_index its namespace's index in ConversionPlan::trees.
  ArchiveEntry entry;
};

struct ConversionPlan {
  std::vector<ResourceNamespace> labels;  // each namespace once
  std::vector<ConvertItem> items;         // in index order
  std::vector<ConvertTree> trees;         // the directory inputs' namespaces
  std::uint64_t content_bytes = 0;        // the entries' listed sizes
  // The directory inputs' files at entry names that are not regular files
  // (links, FIFOs, devices, directories), left out: each one's path and what
  // it is ("a symbolic link", ...).
  std::vector<std::pair<std::filesystem::path, std::string>> not_regular;
};

// Lists every input in turn and checks, in this order for each: its listing
// (for a directory, open_unpacked_tree's checks, skipped names told to
// `skipped`, files that are not regular ones kept in `not_regular`);
// NamespaceNotApplicable when `namespace_label` is given and the input is not
// a DAT archive whose dataset lacks a label; each label's validity;
// NamespaceMissing for such a DAT without `namespace_label`; an entry with an
// invalid namespace (its read error in the context "Failed to read entry
// {key} from {path}"). Then orders the entries; the first (namespace, id)
// given twice is DuplicateNamespacedId.
DatResult<ConversionPlan> plan_conversion(
    std::span<const ConvertInput> inputs, std::optional<std::string_view> namespace_label,
    const std::function<void(const std::filesystem::path&)>& skipped = {});

// A file of `not_regular` as the front ends tell it: "{path:?}: {what}, not
// a regular file".
std::string not_regular_text(const std::filesystem::path& path, std::string_view what);

// Reads the planned entries on `options.threads` threads and appends them to
// the writer in index order: the number of entries. A read error comes in
// the context "Failed to read entry {label}:{ID:08X} from {path}", an append
// error in the context "Failed to write VRA file". The caller finishes the
// writer.
DatResult<std::uint64_t> write_conversion(const ConversionPlan& plan,
                                          std::span<const ConvertInput> inputs,
                                          VraStreamWriter& writer,
                                          const ParallelWriteOptions& options,
                                          const ProgressCallback& progress = {});

}  // namespace vandrel::dat
