// spell-export: the spell table of an archive as a JSON document, printed or
// written to a file.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/records/spell_table.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/provider.hpp"
#include "vandrel/tools/spell_export.hpp"

namespace vandrel::tools {
namespace {


using IoResult = std::expected<void, dat::IoError>;

bool is_dir(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates a directory and every missing ancestor (mode 0777 less the umask).
// An existing directory is fine; an existing file in the way is an error.
IoResult create_dir_all(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    if (is_dir(path)) return {};
    return std::unexpected(dat::IoError::from_errno(error));
  }
  if (auto parent = path.parent_path(); parent != path) {
    if (auto made = create_dir_all(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (is_dir(path)) return {};
  return std::unexpected(dat::IoError::from_errno(error));
}

// The directory part of a path, ignoring separators at its end.
std::filesystem::path parent_directory(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return std::filesystem::path(text).parent_path();
}

IoResult write_whole_file(const std::filesystem::path& path, std::string_view text) {
  auto file = dat::File::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all_at(std::as_bytes(std::span(text)), 0); !written) {
    return written;
  }
  return file->close();
}

IoResult write_stdout(std::string_view text) {
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (written != text.size() || std::fflush(stdout) != 0) {
    return std::unexpected(dat::IoError::from_errno(errno));
  }
  return {};
}

}  // namespace

CommandResult run_spell_export(const SpellExport& args) {
  auto provider = Provider::open(args.path);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto bytes = provider->get_file_in_namespace(NamespaceArg(args.namespace_label),
                                                  dat::kSpellTableId);
  if (!bytes) return std::unexpected(Report(bytes.error()));
  auto table = dat::SpellTable::unpack(*bytes);
  // The decoder's error is the whole report, without a wrapping message.
  if (!table) return std::unexpected(Report(table.error().text()));

  SpellExportRequest request{args.schools, args.categories, args.fields, args.preset};
  const SpellExportFile file = export_spell_table(*table, request);
  auto json = file.to_json();
  if (!json) {
    return std::unexpected(Report(std::move(json.error())).context("could not serialize spell export"));
  }
  json->push_back('\n');

  if (!args.output) {
    if (auto printed = write_stdout(*json); !printed) {
      return std::unexpected(Report(printed.error()).context("could not write standard output"));
    }
    return {};
  }
  const std::filesystem::path& output = *args.output;
  const std::filesystem::path parent = parent_directory(output);
  if (auto made = create_dir_all(parent); !made) {
    return std::unexpected(
        Report(made.error()).context(fmt::format("could not create {}", parent.string())));
  }
  if (auto written = write_whole_file(output, *json); !written) {
    return std::unexpected(
        Report(written.error()).context(fmt::format("could not write {}", output.string())));
  }
  fmt::print("wrote {} spells with {} fields to {}\n", file.spells.size(), file.fields.size(),
             output.string());
  return {};
}

}  // namespace vandrel::tools
