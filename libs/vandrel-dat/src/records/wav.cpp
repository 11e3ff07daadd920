/*
 * Fills a RIFF/WAVE header for a sound: the fmt chunk copies the stored wave format, and both size
 * fields derive from the sample byte count.
 */
#include "vandrel/dat/records/wav.hpp"

#include <cstdint>
#include <cstring>

#include "vandrel/dat/io/coding.hpp"

namespace vandrel::dat {

std::array<std::byte, kWavHeaderSize> wav_header(const Sound& sound) {
  std::array<std::byte, kWavHeaderSize> header{};
  const auto samples = static_cast<std::uint32_t>(sound.samples.size());
  std::memcpy(header.data(), "RIFF", 4);
  // 36 counts the WAVE tag, the fmt chunk's header and 16 bytes, and the data chunk header; 1000
  // sample bytes give 1036.
  encode_u32(header.data() + 4, samples + 36);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  encode_u32(header.data() + 16, static_cast<std::uint32_t>(sound.wave_format.size()));
  std::memcpy(header.data() + 20, sound.wave_format.data(), sound.wave_format.size());
  std::memcpy(header.data() + 36, "data", 4);
  encode_u32(header.data() + 40, samples);
  return header;
}

}  // namespace vandrel::dat
