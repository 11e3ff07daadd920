// convert: every entry of every input archive (DAT or VRA) into one new VRA
// archive. A DAT entry goes under its dataset's label (or the --namespace of
// a single DAT input whose dataset has none), with the type code of the
// file-type rule and its content as export writes it; a VRA entry keeps its
// namespace, id, type code, pruned bit and content. The entries are checked
// and ordered (namespace, then id) before anything is read, then streamed
// into the output.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/archive_stream.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/tools/file_io.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

struct Input {
  Path path;
  dat::Archive provider;
};

// One entry to convert: where it comes from and the namespace it goes to.
struct Item {
  dat::ResourceNamespace::Bytes namespace_bytes;
  std::uint32_t label;  // into the run's label table
  std::uint32_t input;  // into the inputs
  dat::ArchiveEntry entry;
};

// The run's namespaces, each label once. A damaged index may give every
// entry a label of its own: they are found through a hash map.
class Labels {
 public:
  std::expected<std::uint32_t, Report> index_of(std::string_view label) {
    const auto found = index_.find(std::string(label));
    if (found != index_.end()) return found->second;
    auto ns = dat::ResourceNamespace::make(label);
    if (!ns) return std::unexpected(Report(ns.error()));
    labels_.push_back(*ns);
    const auto index = static_cast<std::uint32_t>(labels_.size() - 1);
    index_.emplace(std::string(label), index);
    return index;
  }
  const dat::ResourceNamespace& operator[](std::uint32_t i) const { return labels_[i]; }

 private:
  std::vector<dat::ResourceNamespace> labels_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// "Failed to read entry {label}:{id} from {input}" over the error export
// reports for the entry.
Report entry_failure(const dat::DatError& error, std::string_view label, std::uint32_t id,
                     const Path& path) {
  const std::string name = label.empty() ? fmt::format("{:08X}", id)
                                         : fmt::format("{}:{:08X}", label, id);
  return Report(error).context(
      fmt::format("Failed to read entry {} from {}", name, quote(path.native())));
}

}  // namespace

CommandResult run_convert(const Convert& args) {
  if (has_extension(args.output, "dat")) {
    return std::unexpected(Report(fmt::format(
        "Refusing to write a VRA archive to {}: a .dat path is opened as a DAT archive",
        quote(args.output.native()))));
  }
  std::vector<Input> inputs;
  inputs.reserve(args.inputs.size());
  for (const auto& path : args.inputs) {
    auto provider = dat::Archive::open(path);
    if (!provider) return std::unexpected(std::move(provider.error()));
    inputs.push_back({path, std::move(*provider)});
  }

  Labels labels;
  std::vector<Item> items;
  for (std::uint32_t i = 0; i < inputs.size(); ++i) {
    const Input& input = inputs[i];
    auto list = dat::list_entries(input.provider);
    if (!list) return std::unexpected(Report(list.error()));
    const auto* db = input.provider.dat();
    const bool unlabelled_dat =
        db != nullptr && !dat::dataset_label(dat::dataset_kind(db->header()));
    if (args.namespace_label && !unlabelled_dat) {
      return std::unexpected(Report(fmt::format(
          "--namespace applies only to a DAT archive whose dataset has no namespace label; {} "
          "is not one",
          quote(input.path.native()))));
    }
    // The label table of this input mapped onto the run's.
    std::vector<std::uint32_t> mapped;
    for (const auto& label : list->labels) {
      auto index = labels.index_of(label);
      if (!index) return std::unexpected(std::move(index.error()));
      mapped.push_back(*index);
    }
    std::optional<std::uint32_t> given;
    if (unlabelled_dat) {
      if (!args.namespace_label) {
        return std::unexpected(Report(fmt::format(
            "The dataset of {} has no namespace label; give one with --namespace",
            quote(input.path.native()))));
      }
      auto index = labels.index_of(*args.namespace_label);
      if (!index) return std::unexpected(std::move(index.error()));
      given = *index;
    }
    for (const dat::ArchiveEntry& entry : list->entries) {
      std::uint32_t label;
      if (entry.namespace_index == dat::ArchiveEntry::kNoNamespace) {
        label = *given;
      } else if (entry.namespace_index == dat::ArchiveEntry::kInvalidNamespace) {
        // Export reports the same error for it; nothing can convert it.
        return std::unexpected(entry_failure(dat::read_entry_content(input.provider, entry).error(),
                                             {}, entry.id, input.path));
      } else {
        label = mapped[entry.namespace_index];
      }
      items.push_back({labels[label].bytes(), label, i, entry});
    }
  }

  // Index order; the first pair given twice is the writer's duplicate error.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.namespace_bytes != b.namespace_bytes) return a.namespace_bytes < b.namespace_bytes;
    return a.entry.id < b.entry.id;
  });
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].label == items[i - 1].label && items[i].entry.id == items[i - 1].entry.id) {
      return std::unexpected(Report(dat::DatError::duplicate_namespaced_id(
          std::string(labels[items[i].label].as_str()), items[i].entry.id)));
    }
  }

  const StreamOptions options{.compress = args.compress, .threads = stream_threads(args.threads)};
  const auto describe = [&](const Item& item) {
    return StreamEntry{labels[item.label].as_str(), item.entry.id, item.entry.type_code,
                       inputs[item.input].provider.vra() != nullptr &&
                           (item.entry.flags & dat::kVraFlagPruned) != 0,
                       item.entry.size};
  };
  const auto read = [&](const Item& item) -> std::expected<ByteBuffer, Report> {
    const Input& input = inputs[item.input];
    auto content = dat::read_entry_content(input.provider, item.entry);
    if (!content) {
      return std::unexpected(
          entry_failure(content.error(), labels[item.label].as_str(), item.entry.id, input.path));
    }
    return ByteBuffer(std::move(*content));
  };
  auto written = write_streamed_archive(args.output, args.compress, args.inputs, [&](dat::VraStreamWriter& writer) {
    return stream_entries(std::span<const Item>(items), options, writer, describe, read);
  });
  if (!written) return written;
  print_out("Converted {} entries from {} archives into {}\n", items.size(), inputs.size(),
             quote(args.output.native()));
  return {};
}

}  // namespace vandrel::tools
