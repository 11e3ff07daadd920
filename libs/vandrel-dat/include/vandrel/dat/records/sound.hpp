#pragma once
// A sound record, as far as the tools read it:
//
//   0   12 bytes   not read
//   12  16 bytes   wave format block (the body of a WAV file's "fmt " chunk)
//   28  2 bytes    not read
//   30  rest       the samples

#include <array>
#include <cstddef>
#include <expected>
#include <span>

#include "vandrel/dat/io/read_error.hpp"

namespace vandrel::dat {

inline constexpr std::size_t kSoundHeaderSize = 30;

struct Sound {
  // Views into the record.
  std::span<const std::byte, 16> wave_format;
  std::span<const std::byte> samples;

  // Fails when the record is shorter than the 30-byte header.
  static std::expected<Sound, ReadError> unpack(std::span<const std::byte> record);
};

}  // namespace vandrel::dat
