/*
 * Turns archives and unpacked directory trees into one VRA stream in two steps that must run in
 * order with the same inputs. plan_conversion gathers every input's entries into a ConversionPlan,
 * sharing one label table through Labels, then sorts them by label bytes and id and rejects a
 * repeated pair. write_conversion hands the plan's items to write_vra_entries, reading each one
 * back from its archive or tree. For items from a tree, the entry's namespace_index and
 * stored_offset point into plan.trees rather than into any archive.
 */
#include "vandrel/dat/archive/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/io/path_text.hpp"
#include "vandrel/dat/io/try.hpp"

namespace vandrel::dat {
namespace {

// The plan's namespaces, each label once. A damaged index may give every
// entry a label of its own: they are found through a hash map.
class Labels {
 public:
  // Appends to the plan's own label vector; the map keeps copies of the labels, so no key points
  // into that vector.
  explicit Labels(std::vector<ResourceNamespace>& labels) : labels_(labels) {}
  // A known label returns its first index. A new one is first checked by ResourceNamespace::make,
  // so a rejected label leaves both the vector and the map unchanged.
  DatResult<std::uint32_t> index_of(std::string_view label) {
    const auto found = index_.find(std::string(label));
    if (found != index_.end()) return found->second;
    VDR_TRY(auto ns, ResourceNamespace::make(label));
    labels_.push_back(ns);
    const auto index = static_cast<std::uint32_t>(labels_.size() - 1);
    index_.emplace(std::string(label), index);
    return index;
  }

 private:
  std::vector<ResourceNamespace>& labels_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

DatError entry_failure(DatError error, std::string_view label, std::uint32_t id,
                       const std::filesystem::path& path) {
  return DatError::in_context(
      fmt::format("Failed to read entry {} from {}", entry_key(label, id), quote(path.native())),
      std::move(error));
}

// Adds the entries of input `i` to the plan, checking them as
// plan_conversion says.
DatResult<void> plan_tree(ConversionPlan& plan, Labels& labels, const ConvertInput& input,
                          std::uint32_t i, std::optional<std::string_view> namespace_label,
                          const std::function<void(const std::filesystem::path&)>& skipped) {
  VDR_TRY(auto namespaces,
          open_unpacked_tree(std::get<std::filesystem::path>(input.source), namespace_label,
                             skipped,
                             [&](const std::filesystem::path& path, std::string_view what) {
                               plan.not_regular.emplace_back(path, what);
                             }));
  for (auto& ns : namespaces) {
    VDR_TRY(const auto label, labels.index_of(ns.label));
    // The index this namespace will have in plan.trees once it is pushed below. read() in
    // write_conversion finds the tree's files through it.
    const auto tree = static_cast<std::uint32_t>(plan.trees.size());
    const auto& files = ns.files.files();
    for (std::size_t k = 0; k < files.size(); ++k) {
      const auto& file = files[k];
      ArchiveEntry entry;
      entry.namespace_index = tree;
      entry.id = file.id;
      entry.type_code = file.type_code;
      entry.flags = file.pruned ? kVraFlagPruned : 0;
      // Not a byte offset: the file's position k in its tree's list, which read() uses to pick the
      // file.
      entry.stored_offset = k;
      entry.size = static_cast<std::uint32_t>(file.size);
      // A loose file is not compressed, so its stored size is its content size.
      entry.stored_size = entry.size;
      plan.items.push_back({label, i, entry});
      plan.content_bytes += file.size;
    }
    plan.trees.push_back({i, std::move(ns)});
  }
  return {};
}

DatResult<void> plan_input(ConversionPlan& plan, Labels& labels,
                           std::span<const ConvertInput> inputs, std::uint32_t i,
                           std::optional<std::string_view> namespace_label,
                           const std::function<void(const std::filesystem::path&)>& skipped) {
  const ConvertInput& input = inputs[i];
  if (!std::holds_alternative<Archive>(input.source)) {
    return plan_tree(plan, labels, input, i, namespace_label, skipped);
  }
  const Archive& archive = std::get<Archive>(input.source);
  VDR_TRY(auto list, list_entries(archive));
  const auto* db = archive.dat();
  // Only a DAT whose dataset kind has no label of its own takes a namespace from the caller.
  const bool unlabelled_dat = db != nullptr && !dataset_label(dataset_kind(db->header()));
  if (namespace_label && !unlabelled_dat) {
    return std::unexpected(DatError::namespace_not_applicable(input.path));
  }
  // The label table of this input mapped onto the plan's.
  std::vector<std::uint32_t> mapped;
  for (const auto& label : list.labels) {
    VDR_TRY(auto index, labels.index_of(label));
    mapped.push_back(index);
  }
  std::uint32_t given = 0;
  // Entries that carry no namespace get this label; such a DAT cannot be planned without one.
  if (unlabelled_dat) {
    if (!namespace_label) return std::unexpected(DatError::namespace_missing(input.path));
    VDR_TRY(given, labels.index_of(*namespace_label));
  }
  for (const ArchiveEntry& entry : list.entries) {
    std::uint32_t label = given;
    if (entry.namespace_index == ArchiveEntry::kInvalidNamespace) {
      // Export reports the same error for it; nothing can convert it.
      return std::unexpected(entry_failure(read_entry_content(archive, entry).error(), {},
                                           entry.id, input.path));
    }
    // Translates the input's label index into the plan's table.
    if (entry.namespace_index != ArchiveEntry::kNoNamespace) label = mapped[entry.namespace_index];
    plan.items.push_back({label, i, entry});
    // Counts content (expanded) bytes, not stored bytes.
    plan.content_bytes += entry.size;
  }
  return {};
}

}  // namespace

DatResult<ConvertInput> open_convert_input(const std::filesystem::path& path) {
  std::error_code ec;
  // An error from the check counts as "not a directory", and Archive::open then reports the path.
  if (std::filesystem::is_directory(path, ec)) return ConvertInput{path, path};
  VDR_TRY(auto archive, Archive::open(path));
  return ConvertInput{path, std::move(archive)};
}

std::string not_regular_text(const std::filesystem::path& path, std::string_view what) {
  return fmt::format("{}: {}, not a regular file", quote(path.native()), what);
}

DatResult<ConversionPlan> plan_conversion(
    std::span<const ConvertInput> inputs, std::optional<std::string_view> namespace_label,
    const std::function<void(const std::filesystem::path&)>& skipped) {
  ConversionPlan plan;
  Labels labels(plan.labels);
  for (std::uint32_t i = 0; i < inputs.size(); ++i) {
    VDR_TRY_VOID(plan_input(plan, labels, inputs, i, namespace_label, skipped));
  }
  // Index order; the first pair given twice is the writer's duplicate error.
  std::stable_sort(plan.items.begin(), plan.items.end(),
                   [&](const ConvertItem& a, const ConvertItem& b) {
                     // Labels are ordered by their bytes, not by table index, so the result does
                     // not depend on input order. For example, with "b" at index 0 and "a" at
                     // index 1, the "a" items come first. The stable sort keeps input order
                     // between items that tie.
                     const auto& na = plan.labels[a.label].bytes();
                     const auto& nb = plan.labels[b.label].bytes();
                     if (na != nb) return na < nb;
                     return a.entry.id < b.entry.id;
                   });
  // After sorting, any repeated pair sits side by side. Equal label indices mean equal labels,
  // because Labels stores each label only once.
  for (std::size_t i = 1; i < plan.items.size(); ++i) {
    const ConvertItem& item = plan.items[i];
    if (item.label == plan.items[i - 1].label && item.entry.id == plan.items[i - 1].entry.id) {
      return std::unexpected(DatError::duplicate_namespaced_id(
          std::string(plan.labels[item.label].as_str()), item.entry.id));
    }
  }
  return plan;
}

DatResult<std::uint64_t> write_conversion(const ConversionPlan& plan,
                                          std::span<const ConvertInput> inputs,
                                          VraStreamWriter& writer,
                                          const ParallelWriteOptions& options,
                                          const ProgressCallback& progress) {
  // A loose file carries the note's pruned mark in its flags.
  const auto pruned = [&](const ConvertItem& item) {
    const auto* archive = std::get_if<Archive>(&inputs[item.input].source);
    // An archive entry is asked through is_pruned; a loose file uses the flag that plan_tree set.
    return archive ? is_pruned(*archive, item.entry) : (item.entry.flags & kVraFlagPruned) != 0;
  };
  const auto describe = [&](const ConvertItem& item) {
    return VraStreamEntry{plan.labels[item.label].as_str(), item.entry.id, item.entry.type_code,
                          pruned(item), item.entry.size};
  };
  const auto read = [&](const ConvertItem& item) -> DatResult<ByteBuffer> {
    const ConvertInput& input = inputs[item.input];
    const auto* archive = std::get_if<Archive>(&input.source);
    if (archive == nullptr) {
      // For a tree item, namespace_index picks the tree and stored_offset picks the file within
      // it.
      const auto& files = plan.trees[item.entry.namespace_index].files.files;
      return files.read(files.files()[item.entry.stored_offset]);
    }
    auto content = read_entry_content(*archive, item.entry);
    if (!content) {
      // Adds the entry's key and input path to the error.
      return std::unexpected(entry_failure(
          std::move(content.error()), plan.labels[item.label].as_str(), item.entry.id, input.path));
    }
    return ByteBuffer(std::move(*content));
  };
  VDR_TRY_VOID(write_vra_entries(std::span<const ConvertItem>(plan.items), options, writer,
                                 describe, read, progress));
  // The count of entries written, which is every item in the plan.
  return plan.items.size();
}

}  // namespace vandrel::dat
