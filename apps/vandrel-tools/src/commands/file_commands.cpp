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

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "vandrel/dat/io/file.hpp"
#include "vandrel/tools/commands.hpp"
#include "vandrel/tools/output_file.hpp"
#include "vandrel/tools/provider.hpp"
#include "vandrel/tools/text.hpp"
#include "vandrel/tools/try.hpp"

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

// Writes the pieces one after another through the output writer. The report
// of a failure is the system's error text alone, or the refusal to overwrite
// the archive being read.
CommandResult write_pieces(const Path& path, const Path& reading,
                           std::initializer_list<ByteSpan> pieces) {
  REPORT_TRY(OutputFile out, OutputFile::open(path, &reading));
  for (ByteSpan piece : pieces) REPORT_TRY_VOID(out.write(piece));
  return out.commit();
}

CommandResult write_bytes(const Path& path, const Path& reading, ByteSpan bytes) {
  return write_pieces(path, reading, {bytes});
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
  Path reading;  // the archive's path
};

std::expected<Fetched, Report> fetch(const Path& path, const std::string& id_text,
                                     const NamespaceArg& namespace_label) {
  auto opened = open_with_id(path, id_text);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto bytes = opened->provider.get_file_in_namespace(namespace_label, opened->id);
  if (!bytes) return std::unexpected(Report(bytes.error()));
  return Fetched{opened->id, std::move(*bytes), opened->provider.path()};
}

// Copies a packed entry stored as is from the archive into the output file
// inside the kernel, never holding it in memory.
CommandResult copy_stored_entry(const dat::VraReader& vra, const dat::VraEntry& entry,
                                OutputFile out) {
  REPORT_TRY_VOID(vra.check_entry_range(entry));
  const int fd = ::fcntl(out.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Report(dat::IoError::from_errno(errno)));
  dat::File into = dat::File::from_fd(fd);
  REPORT_TRY_VOID(vra.copy_stored_data(entry, into));
  REPORT_TRY_VOID(into.close());
  return out.commit();
}

// Writes a file's content to the output. A packed entry is looked up once:
// copied as stored when it is stored as is and the output is a file,
// read and expanded otherwise.
CommandResult write_export(const Provider& provider, const NamespaceArg& namespace_label,
                           std::uint32_t id, const Path& output) {
  const auto* vra = provider.vra();
  if (!vra) {
    REPORT_TRY(Bytes bytes, provider.get_file_in_namespace(namespace_label, id));
    return write_bytes(output, provider.path(), bytes);
  }
  REPORT_TRY(auto entry, provider.get_vra_entry(namespace_label, id));
  if (entry->compressed()) {
    REPORT_TRY(Bytes bytes, vra->read_entry_data(*entry));
    return write_bytes(output, provider.path(), bytes);
  }
  REPORT_TRY(OutputFile out, OutputFile::open(output, &provider.path()));
  if (out.is_temporary()) return copy_stored_entry(*vra, *entry, std::move(out));
  REPORT_TRY(Bytes bytes, vra->read_entry_data(*entry));
  REPORT_TRY_VOID(out.write(bytes));
  return out.commit();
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
  fmt::print("Exported {:08X} to {}\n", id, quote(output.native()));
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
  const Path& reading = fetched->reading;
  auto write_raw = [&] { return write_bytes(output_or("bin"), reading, bytes); };

  switch (id >> 24) {
    case 0x01:
      fmt::print("Model {:08X} (GraphicsObject) exported as .bin (custom format)\n", id);
      return write_raw();
    case 0x06: {
      // A record too short for the header it claims is written as it is.
      const bool has_format = bytes.size() >= kTextureFormatOffset + 4;
      const std::uint32_t format = has_format ? u32_at(bytes, kTextureFormatOffset) : 0;
      if (!has_format || (format == kJpegFormat && bytes.size() < kTexturePictureOffset)) {
        fmt::print("Texture {:08X} is too short for a texture header ({} bytes), exporting as .bin\n",
                   id, bytes.size());
        return write_raw();
      }
      if (format != kJpegFormat) {
        fmt::print("Texture {:08X} is not a JPEG (Format {}), exporting as .bin\n", id, format);
        return write_raw();
      }
      const Path output = output_or("jpg");
      REPORT_TRY_VOID(write_bytes(output, reading, bytes.subspan(kTexturePictureOffset)));
      fmt::print("Extracted JPEG texture {:08X} to {}\n", id, quote(output.native()));
      return {};
    }
    case 0x0A: {
      if (bytes.size() < kSoundSamplesOffset) {
        fmt::print("Sound {:08X} is too short for a sound header ({} bytes), exporting as .bin\n",
                   id, bytes.size());
        return write_raw();
      }
      const Path output = output_or("wav");
      const auto header = wav_header(bytes);
      REPORT_TRY_VOID(write_pieces(output, reading, {header, bytes.subspan(kSoundSamplesOffset)}));
      fmt::print("Extracted WAV audio {:08X} to {}\n", id, quote(output.native()));
      return {};
    }
    default:
      fmt::print("No extraction specialist for type {:02X}, exporting raw .bin\n", id >> 24);
      return write_raw();
  }
}

}  // namespace vandrel::tools
