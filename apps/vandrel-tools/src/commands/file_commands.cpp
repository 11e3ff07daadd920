// export and extract: one archive file written to disk, as stored or in its
// native form (textures holding a JPEG picture, sounds as WAV files).
//
// A texture record, as far as extract reads it:
//   0   16 bytes   not read
//   16  u32        pixel format code; 500 marks a JPEG picture
//   20  4 bytes    not read
//   24  rest       the picture bytes (for code 500, a whole JPEG file)
//
// A sound record of L bytes, and the WAV file of L + 14 bytes built from it:
//   record 0   12 bytes  not read
//   record 12  16 bytes  wave format block  -> WAV 20..35 ("fmt " chunk body)
//   record 28  2 bytes   not read
//   record 30  rest      samples            -> WAV 44.. ("data" chunk body)
//   WAV 0 "RIFF", 4 u32 L + 6, 8 "WAVEfmt ", 16 u32 16, 36 "data", 40 u32 L - 30

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "vandrel/dat/io/file.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/standard_output.hpp"
#include "vandrel/tools/provider.hpp"
#include "vandrel/tools/text.hpp"

namespace vandrel::tools {
namespace {

constexpr std::uint32_t kJpegFormat = 500;
constexpr std::size_t kTextureFormatOffset = 16;
constexpr std::size_t kTexturePictureOffset = 24;
constexpr std::size_t kSoundFormatOffset = 12;
constexpr std::size_t kSoundFormatSize = 16;
constexpr std::size_t kSoundSamplesOffset = 30;
constexpr std::size_t kWavHeaderSize = 44;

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

std::uint32_t u32_at(ByteSpan bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::to_integer<std::uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

void put_u32(std::byte* out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::byte>(value >> (8 * i));
}

// The 44 bytes in front of a sound record's samples. The record holds at
// least kSoundSamplesOffset bytes.
std::array<std::byte, kWavHeaderSize> wav_header(ByteSpan record) {
  std::array<std::byte, kWavHeaderSize> header{};
  const auto length = static_cast<std::uint32_t>(record.size());
  std::memcpy(header.data(), "RIFF", 4);
  put_u32(header.data() + 4, length + 6);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  put_u32(header.data() + 16, kSoundFormatSize);
  std::memcpy(header.data() + 20, record.data() + kSoundFormatOffset, kSoundFormatSize);
  std::memcpy(header.data() + 36, "data", 4);
  put_u32(header.data() + 40, length - kSoundSamplesOffset);
  return header;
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

// Writes a file's content to the output. A packed entry is looked up once:
// copied as stored when that suits it, read and expanded otherwise.
CommandResult write_export(const Provider& provider, const NamespaceArg& namespace_label,
                           std::uint32_t id, const Path& output) {
  const auto* vra = provider.vra();
  if (!vra) {
    auto bytes = provider.get_file_in_namespace(namespace_label, id);
    if (!bytes) return std::unexpected(Report(bytes.error()));
    return write_bytes(output, *bytes);
  }
  auto entry = provider.get_vra_entry(namespace_label, id);
  if (!entry) return std::unexpected(Report(entry.error()));
  auto copied = copy_stored_entry(*vra, **entry, output);
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (*copied) return {};
  auto bytes = vra->read_entry_data(**entry);
  if (!bytes) return std::unexpected(Report(bytes.error()));
  return write_bytes(output, *bytes);
}

}  // namespace

CommandResult run_export(const Export& args) {
  auto opened = open_with_id(args.path, args.id);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Provider& provider = opened->provider;
  const std::uint32_t id = opened->id;
  const Path output =
      args.output ? *args.output : Path(provider.default_export_name(args.namespace_label, id));
  if (auto written = write_export(provider, args.namespace_label, id, output); !written) {
    return written;
  }
  print_out("Exported {:08X} to {}\n", id, quote(output.native()));
  return {};
}

CommandResult run_extract(const Extract& args) {
  auto fetched = fetch(args.path, args.id, args.namespace_label);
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
      print_out("Model {:08X} (GraphicsObject) exported as .bin (custom format)\n", id);
      return write_raw();
    case 0x06: {
      // A record too short for the header it claims is written as it is.
      const bool has_format = bytes.size() >= kTextureFormatOffset + 4;
      const std::uint32_t format = has_format ? u32_at(bytes, kTextureFormatOffset) : 0;
      if (!has_format || (format == kJpegFormat && bytes.size() < kTexturePictureOffset)) {
        print_out("Texture {:08X} is too short for a texture header ({} bytes), exporting as .bin\n",
                   id, bytes.size());
        return write_raw();
      }
      if (format != kJpegFormat) {
        print_out("Texture {:08X} is not a JPEG (Format {}), exporting as .bin\n", id, format);
        return write_raw();
      }
      const Path output = output_or("jpg");
      if (auto written = write_bytes(output, bytes.subspan(kTexturePictureOffset)); !written) {
        return written;
      }
      print_out("Extracted JPEG texture {:08X} to {}\n", id, quote(output.native()));
      return {};
    }
    case 0x0A: {
      if (bytes.size() < kSoundSamplesOffset) {
        print_out("Sound {:08X} is too short for a sound header ({} bytes), exporting as .bin\n",
                   id, bytes.size());
        return write_raw();
      }
      const Path output = output_or("wav");
      const auto header = wav_header(bytes);
      if (auto written = write_pieces(output, {header, bytes.subspan(kSoundSamplesOffset)});
          !written) {
        return written;
      }
      print_out("Extracted WAV audio {:08X} to {}\n", id, quote(output.native()));
      return {};
    }
    default:
      print_out("No extraction specialist for type {:02X}, exporting raw .bin\n", id >> 24);
      return write_raw();
  }
}

}  // namespace vandrel::tools
