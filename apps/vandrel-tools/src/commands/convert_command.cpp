// convert: every entry of every input archive (DAT or VRA), or of every
// directory unpack wrote, into one new VRA archive, by the library's conversion (dat/archive/convert.hpp): the inputs
// are opened and the conversion planned before the output is touched, then
// streamed into the output writer.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vandrel/dat/archive/convert.hpp"
#include "io/standard_output.hpp"
#include "io/archive_stream.hpp"
#include "vandrel/dat/vra/vra_output.hpp"
#include "commands/commands.hpp"
#include "io/progress_line.hpp"
#include "io/file_io.hpp"
#include "support/text.hpp"

namespace vandrel::tools {
namespace {

// The plan's refusals that name the command's option in their own words.
Report plan_failure(const dat::DatError& error) {
  const auto* path = error.archive_path();
  const bool directory = error.about_directory();
  if (directory && error.kind() == dat::DatErrorKind::NamespaceNotApplicable) {
    return Report(fmt::format(
        "--namespace applies only to a directory of loose files without a note of its "
        "namespace; {} has one",
        quote(path->native())));
  }
  if (directory && error.kind() == dat::DatErrorKind::NamespaceMissing) {
    return Report(fmt::format(
        "{} holds loose files but no note of their namespace (unpack writes one in "
        ".vandrel/); give one with --namespace",
        quote(path->native())));
  }
  if (error.kind() == dat::DatErrorKind::NamespaceNotApplicable) {
    return Report(fmt::format(
        "--namespace applies only to a DAT archive whose dataset has no namespace label; {} "
        "is not one",
        quote(path->native())));
  }
  if (error.kind() == dat::DatErrorKind::NamespaceMissing) {
    return Report(fmt::format(
        "The dataset of {} has no namespace label; give one with --namespace",
        quote(path->native())));
  }
  return Report::naming_system_error_once(error);
}

}  // namespace

CommandResult run_convert(const Convert& args) {
  if (names_standard_output(args.output)) {
    return std::unexpected(Report(standard_output_refusal(
        "convert", "a VRA archive is written by position (its header last) and needs a file")));
  }
  // Refused before any other work (the archive writer refuses it too).
  if (auto refused = dat::refuse_dat_output(args.output); !refused) {
    return std::unexpected(Report(refused.error()));
  }
  std::vector<dat::ConvertInput> inputs;
  inputs.reserve(args.inputs.size());
  for (const auto& path : args.inputs) {
    auto input = dat::open_convert_input(path);
    if (!input) return std::unexpected(std::move(input.error()));
    inputs.push_back(std::move(*input));
  }
  std::optional<std::string_view> label;
  if (args.namespace_label) label = *args.namespace_label;
  // A directory's files of other names are passed over, as vra-pack does.
  auto plan = dat::plan_conversion(inputs, label, [](const std::filesystem::path& skipped) {
    print_out("Skipping {} (expected format: [ID].[TYPE] in hex)\n", quote(skipped.native()));
  });
  if (!plan) return std::unexpected(plan_failure(plan.error()));
  for (const auto& [path, what] : plan->not_regular) {
    print_error("skip: {}\n", dat::not_regular_text(path, what));
  }

  const StreamOptions options{.compress = args.compress, .threads = thread_count(args.threads)};
  auto written = write_streamed_archive(
      args.output, args.compress, args.inputs,
      [&](dat::VraStreamWriter& writer) -> std::expected<void, Report> {
        ProgressLine progress(plan->items.size(), plan->content_bytes, "entries");
        auto count = dat::write_conversion(*plan, inputs, writer, options,
                                           [&](const dat::Progress& done) {
                                             progress.update(done.done, done.bytes_done);
                                           });
        if (!count) return std::unexpected(Report::naming_system_error_once(count.error()));
        return {};
      },
      OutputFailures::NamingTheOutput);
  if (!written) return written;
  print_out("Converted {} entries from {} archives into {}\n", plan->items.size(), inputs.size(),
            quote(args.output.native()));
  if (!plan->not_regular.empty()) {
    return std::unexpected(
        Report(fmt::format("entries that could not be read: {}", plan->not_regular.size())));
  }
  return {};
}

}  // namespace vandrel::tools
