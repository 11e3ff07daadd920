// vra-pack: packs a directory of loose "[ID].[TYPE]" files (both parts in
// hexadecimal) into one VRA archive under a single namespace.
//
// Two passes over the directory (the library's LooseDirectory): the first
// lists it and settles everything that needs only names and metadata; the
// second reads the accepted files in index order and streams them into the
// archive, so memory does not depend on the directory's total size.
//
// The archive goes through the output writer, so a failed pack leaves a file
// already at the output path as it was. A ".dat" output is refused: every
// command would read it as a DAT archive.

#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vandrel/dat/archive/loose_files.hpp"
#include "vandrel/dat/vra/resource_namespace.hpp"
#include "vandrel/dat/vra/vra_writer.hpp"
#include "commands/commands.hpp"
#include "io/archive_stream.hpp"
#include "vandrel/dat/vra/vra_output.hpp"
#include "io/file_io.hpp"
#include "io/progress_line.hpp"
#include "io/standard_output.hpp"
#include "support/text.hpp"

namespace vandrel::tools {
namespace {

// The packer reports a system error as the system's text alone, and as the
// one cause of the listing's "Failed to read input directory"; the writer's
// failures keep their whole chain.
Report pack_report(const dat::DatError& error, bool listing) {
  if (listing) return Report::naming_system_error_once(error);
  if (const auto* io = error.io_error(); io && error.kind() == dat::DatErrorKind::Io) {
    return Report(*io);
  }
  return Report(error);
}

}  // namespace

CommandResult run_vra_pack(const VraPack& args) {
  // Refused before any other work (the archive writer refuses it too).
  if (auto refused = dat::refuse_dat_output(args.output); !refused) {
    return std::unexpected(Report(refused.error()));
  }
  if (args.namespace_label) {
    if (auto valid = dat::ResourceNamespace::make(*args.namespace_label); !valid) {
      return std::unexpected(Report(valid.error()));
    }
  }
  const std::string_view label =
      args.namespace_label ? std::string_view(*args.namespace_label)
                          : dat::default_pack_namespace(args.output);
  const std::string output_text = quote(args.output.native());
  print_out("Packing files from {} into {}\n", quote(args.input.native()), output_text);

  auto listing = dat::LooseDirectory::list(
      args.input, {.label = std::string(label),
                   .skipped =
                       [](std::string_view name) {
                         print_out("Skipping {} (expected format: [ID].[TYPE] in hex)\n", name);
                       },
                   .name_files = false});
  if (!listing) return std::unexpected(pack_report(listing.error(), true));

  const StreamOptions options{.compress = args.compress, .threads = thread_count(args.threads)};
  auto written = write_streamed_archive(
      args.output, args.compress, {},
      [&](dat::VraStreamWriter& writer) -> std::expected<void, Report> {
        ProgressLine progress(listing->files().size(), listing->content_bytes());
        auto packed = dat::write_loose_files(*listing, label, writer, options,
                                             [&](const dat::Progress& done) {
                                               progress.update(done.done, done.bytes_done);
                                             });
        if (!packed) return std::unexpected(pack_report(packed.error(), false));
        return {};
      });
  if (!written) return written;
  print_out("Successfully packed {} files into {}\n", listing->files().size(), output_text);
  return {};
}

}  // namespace vandrel::tools
