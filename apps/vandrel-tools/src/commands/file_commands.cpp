// export and extract: one archive file written to disk, as stored or in its
// native form (textures holding a JPEG picture, sounds as WAV files).

#include <fmt/format.h>

#include "vandrel/dat/io/file.hpp"
#include "vandrel/dat/records/texture.hpp"
#include "vandrel/dat/records/wav.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/provider.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

using ByteSpan = std::span<const std::byte>;

// Creates or truncates the file and writes the pieces one after another.
// The report of a failure is the system's error text alone.
CommandResult write_pieces(const std::filesystem::path& path,
                           std::initializer_list<ByteSpan> pieces) {
  auto file = dat::File::create(path);
  if (!file) return std::unexpected(Report(file.error()));
  std::uint64_t offset = 0;
  for (ByteSpan piece : pieces) {
    if (auto written = file->write_all_at(piece, offset); !written) {
      return std::unexpected(Report(written.error()));
    }
    offset += piece.size();
  }
  if (auto closed = file->close(); !closed) return std::unexpected(Report(closed.error()));
  return {};
}

CommandResult write_bytes(const std::filesystem::path& path, ByteSpan bytes) {
  return write_pieces(path, {bytes});
}

// The opened provider, the parsed id and the file's bytes, or the report of
// the first step that failed.
struct Fetched {
  std::uint32_t id;
  Bytes bytes;
};

std::expected<Fetched, Report> fetch(const Path& path, const std::string& id_text,
                                     const NamespaceArg& namespace_label) {
  auto opened = open_with_id(path, id_text);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto bytes = opened->provider.get_file_in_namespace(namespace_label, opened->id);
  if (!bytes) return std::unexpected(Report(bytes.error()));
  return Fetched{opened->id, std::move(*bytes)};
}

// Copies a packed entry stored as is from the archive to the output inside
// the kernel, never holding it in memory. Returns false, having done nothing,
// for an entry this does not suit: a compressed one, or one whose output is
// the archive itself (its bytes must be read before the file is truncated).
std::expected<bool, Report> copy_stored_entry(const dat::VraReader& vra,
                                              const dat::VraEntry& entry, const Path& output) {
  if (entry.compressed() || vra.file().is_same_file_as(output)) return false;
  if (auto range = vra.check_entry_range(entry); !range) {
    return std::unexpected(Report(range.error()));
  }
  auto file = dat::File::create(output);
  if (!file) return std::unexpected(Report(file.error()));
  if (auto copied = vra.copy_stored_data(entry, *file); !copied) {
    return std::unexpected(Report(copied.error()));
  }
  if (auto closed = file->close(); !closed) return std::unexpected(Report(closed.error()));
  return true;
}

// Writes a packed entry's content to the output: copied as stored when that
// suits it, read and expanded otherwise.
CommandResult write_entry(const dat::VraReader& vra, const dat::VraEntry& entry,
                          const Path& output) {
  auto copied = copy_stored_entry(vra, entry, output);
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (*copied) return {};
  auto bytes = vra.read_entry_data(entry);
  if (!bytes) return std::unexpected(Report(bytes.error()));
  return write_bytes(output, *bytes);
}

// Writes a file's content to the output, named by default after the file and,
// in a packed archive, its namespace. Returns the output's path. A packed
// entry is looked up once.
std::expected<Path, Report> write_export(const Provider& provider,
                                         const NamespaceArg& namespace_label, std::uint32_t id,
                                         const std::optional<Path>& output) {
  const auto* vra = provider.vra();
  if (!vra) {
    auto bytes = provider.get_file_in_namespace(namespace_label, id);
    if (!bytes) return std::unexpected(Report(bytes.error()));
    const Path path = output ? *output : Path(Provider::export_name(id, nullptr));
    if (auto written = write_bytes(path, *bytes); !written) {
      return std::unexpected(std::move(written.error()));
    }
    return path;
  }
  auto entry = provider.get_vra_entry(namespace_label, id);
  if (!entry) return std::unexpected(Report(entry.error()));
  const Path path = output ? *output : Path(Provider::export_name(id, &**entry));
  if (auto written = write_entry(*vra, **entry, path); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return path;
}

}  // namespace

CommandResult run_export(const Export& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint32_t id = opened->id;
  auto output =
      write_export(opened->provider, NamespaceArg(args.namespace_label), id, args.output);
  if (!output) return std::unexpected(std::move(output.error()));
  fmt::print("Exported {:08X} to {}\n", id, quote(output->native()));
  return {};
}

CommandResult run_extract(const Extract& args) {
  auto fetched = fetch(args.path, args.id, NamespaceArg(args.namespace_label));
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const std::uint32_t id = fetched->id;
  const ByteSpan bytes = fetched->bytes;
  // Extracted files carry no namespace in their default names.
  auto output_or = [&](const char* extension) {
    return args.output ? *args.output : Path(fmt::format("{:08X}.{}", id, extension));
  };
  auto write_raw = [&] { return write_bytes(output_or("bin"), bytes); };

  switch (id >> 24) {
    case 0x01:
      fmt::print("Model {:08X} (GraphicsObject) exported as .bin (custom format)\n", id);
      return write_raw();
    case 0x06: {
      // A record too short for the header it claims is written as it is.
      const auto texture = dat::Texture::unpack(bytes);
      if (!texture || (texture->is_jpeg() && !texture->picture)) {
        fmt::print("Texture {:08X} is too short for a texture header ({} bytes), exporting as .bin\n",
                   id, bytes.size());
        return write_raw();
      }
      if (!texture->is_jpeg()) {
        fmt::print("Texture {:08X} is not a JPEG (Format {}), exporting as .bin\n", id,
                   texture->format);
        return write_raw();
      }
      const Path output = output_or("jpg");
      if (auto written = write_bytes(output, *texture->picture); !written) return written;
      fmt::print("Extracted JPEG texture {:08X} to {}\n", id, quote(output.native()));
      return {};
    }
    case 0x0A: {
      const auto sound = dat::Sound::unpack(bytes);
      if (!sound) {
        fmt::print("Sound {:08X} is too short for a sound header ({} bytes), exporting as .bin\n",
                   id, bytes.size());
        return write_raw();
      }
      const Path output = output_or("wav");
      const auto header = dat::wav_header(*sound);
      if (auto written = write_pieces(output, {header, sound->samples}); !written) return written;
      fmt::print("Extracted WAV audio {:08X} to {}\n", id, quote(output.native()));
      return {};
    }
    default:
      fmt::print("No extraction specialist for type {:02X}, exporting raw .bin\n", id >> 24);
      return write_raw();
  }
}

}  // namespace vandrel::tools
