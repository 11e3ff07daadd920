/*
 * Decides how one record is exported. Records whose texture header says JPEG become ".jpg" holding
 * just the picture bytes. Sound records become ".wav" with a generated header in `prefix` ahead of
 * the samples. Everything else stays ".bin" with its bytes unchanged, usually with an announcement
 * explaining why. native_extension judges from only the first kNativeHeadSize bytes plus the total
 * size, so a caller can choose a name before reading a whole record. texture_form and sound_form
 * call it too, so the name and the content agree.
 */
#include "vandrel/dat/archive/native_form.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "vandrel/dat/records/sound.hpp"
#include "vandrel/dat/records/texture.hpp"
#include "vandrel/dat/records/wav.hpp"

namespace vandrel::dat {

namespace {

// Clamped so that a record shorter than kNativeHeadSize yields the whole record instead of
// overrunning first().
std::span<const std::byte> head_of(std::span<const std::byte> record) {
  return record.first(std::min(record.size(), kNativeHeadSize));
}

NativeForm texture_form(std::uint32_t id, std::span<const std::byte> record) {
  NativeForm form;
  form.body = record;
  if (native_extension(DatFileType::Texture, head_of(record), record.size()) ==
      std::string_view("jpg")) {
    form.extension = "jpg";
    // The body becomes only the texture's picture bytes, not the whole record.
    form.body = *Texture::unpack(record)->picture;
    return form;
  }
  // A record too short for the header it claims is written as it is.
  const auto texture = Texture::unpack(record);
  // This branch covers a failed unpack or a JPEG texture below kTexturePictureOffset bytes; both
  // are reported as too short. A texture in another format is reported with its Format value.
  if (!texture || texture->is_jpeg()) {
    form.announcement = fmt::format(
        "Texture {:08X} is too short for a texture header ({} bytes), exporting as .bin", id,
        record.size());
  } else {
    form.announcement = fmt::format("Texture {:08X} is not a JPEG (Format {}), exporting as .bin",
                                    id, texture->format);
  }
  return form;
}

NativeForm sound_form(std::uint32_t id, std::span<const std::byte> record) {
  NativeForm form;
  form.body = record;
  const auto sound = Sound::unpack(record);
  // Both a successful unpack and a size of at least kSoundHeaderSize are needed for ".wav";
  // otherwise the raw record is kept.
  if (!sound ||
      native_extension(DatFileType::Audio, head_of(record), record.size()) != std::string_view("wav")) {
    form.announcement = fmt::format(
        "Sound {:08X} is too short for a sound header ({} bytes), exporting as .bin", id,
        record.size());
    return form;
  }
  const auto header = wav_header(*sound);
  // The generated WAV header exactly fills the fixed prefix array, so the copy cannot overrun it.
  static_assert(header.size() == std::tuple_size_v<decltype(form.prefix)>);
  std::copy(header.begin(), header.end(), form.prefix.begin());
  form.prefix_size = header.size();
  form.extension = "wav";
  // Only the samples follow the prefix; the record's own header is replaced by the generated one.
  form.body = sound->samples;
  return form;
}

}  // namespace

NativeForm native_form(std::uint32_t id, std::span<const std::byte> record) {
  // The top byte of the id picks the handler, e.g. 0x06001234 gives 0x06 and texture_form.
  switch (id >> 24) {
    case 0x01: {
      NativeForm form;
      form.body = record;
      form.announcement =
          fmt::format("Model {:08X} (GraphicsObject) exported as .bin (custom format)", id);
      return form;
    }
    case 0x06:
      return texture_form(id, record);
    case 0x0A:
      return sound_form(id, record);
    default: {
      NativeForm form;
      form.body = record;
      form.announcement =
          fmt::format("No extraction specialist for type {:02X}, exporting raw .bin", id >> 24);
      return form;
    }
  }
}

// Textures are judged by unpacking just the head. Audio is judged by size alone; the head is not
// examined.
const char* native_extension(DatFileType type, std::span<const std::byte> head,
                             std::uint64_t record_size) {
  if (type == DatFileType::Texture) {
    const auto texture = Texture::unpack(head);
    if (texture && texture->is_jpeg() && record_size >= kTexturePictureOffset) return "jpg";
  } else if (type == DatFileType::Audio && record_size >= kSoundHeaderSize) {
    return "wav";
  }
  return "bin";
}

NativeForm native_form_of_type(DatFileType type, std::uint32_t id,
                               std::span<const std::byte> record) {
  if (type == DatFileType::Texture) return texture_form(id, record);
  if (type == DatFileType::Audio) return sound_form(id, record);
  // Types other than Texture and Audio come back raw with no announcement, unlike native_form's
  // default case.
  NativeForm form;
  form.body = record;
  return form;
}

}  // namespace vandrel::dat
