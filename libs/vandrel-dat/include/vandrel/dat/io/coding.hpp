#pragma once
// Little-endian fixed-width integers: encoders beside their decoders. The
// decoders serve code that holds a known-long byte run; records are read
// through ByteReader.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vandrel::dat {

static_assert(std::endian::native == std::endian::little, "little-endian hosts only");

// Writes the value's bytes at dst.
inline void encode_u16(void* dst, std::uint16_t value) { std::memcpy(dst, &value, sizeof value); }
inline void encode_u32(void* dst, std::uint32_t value) { std::memcpy(dst, &value, sizeof value); }
inline void encode_u64(void* dst, std::uint64_t value) { std::memcpy(dst, &value, sizeof value); }

// Reads a value from the bytes at src.
template <class T>
T decode_le(const void* src) {
  T value;
  std::memcpy(&value, src, sizeof value);
  return value;
}
inline std::uint16_t decode_u16(const void* src) { return decode_le<std::uint16_t>(src); }
inline std::uint32_t decode_u32(const void* src) { return decode_le<std::uint32_t>(src); }
inline std::uint64_t decode_u64(const void* src) { return decode_le<std::uint64_t>(src); }

// Appends the value's bytes to a byte buffer (std::vector<std::byte> or std::string).
template <class Buffer, class T>
void put_le(Buffer& out, T value) {
  const auto at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}
template <class Buffer>
void put_u8(Buffer& out, std::uint8_t value) { put_le(out, value); }
template <class Buffer>
void put_u16(Buffer& out, std::uint16_t value) { put_le(out, value); }
template <class Buffer>
void put_u32(Buffer& out, std::uint32_t value) { put_le(out, value); }
template <class Buffer>
void put_u64(Buffer& out, std::uint64_t value) { put_le(out, value); }

}  // namespace vandrel::dat
