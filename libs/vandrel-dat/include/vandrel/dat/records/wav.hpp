#pragma once
// The WAV file built from a sound record: a 44-byte header, then the samples.
//
//   0   "RIFF"
//   4   u32  36 + sample bytes (the rest of the file)
//   8   "WAVEfmt "
//   16  u32  16
//   20  16 bytes  the sound's wave format block
//   36  "data"
//   40  u32  sample bytes
//   44  the samples
//
// Lengths are taken modulo 2^32.

#include <array>
#include <cstddef>

#include "vandrel/dat/records/sound.hpp"

namespace vandrel::dat {

inline constexpr std::size_t kWavHeaderSize = 44;

std::array<std::byte, kWavHeaderSize> wav_header(const Sound& sound);

}  // namespace vandrel::dat
