#pragma once
// ByteReader: the one cursor over an in-memory record. Every read is bounds
// checked and little-endian. A read past the end fails with the end-of-data
// error; when a field and a record name are given, the failure carries the
// context "While parsing field '<field>' in <record>" at the caller's location.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <source_location>
#include <span>
#include <string_view>

#include "vandrel/dat/io/read_error.hpp"

namespace vandrel::dat {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> data, std::size_t position = 0)
      : data_(data), position_(position) {}

  std::span<const std::byte> data() const { return data_; }
  std::size_t position() const { return position_; }
  // Bytes left after the position (0 when the position is past the end).
  std::size_t remaining() const { return position_ < data_.size() ? data_.size() - position_ : 0; }
  // Moves the cursor anywhere, also past the end; the next read then fails.
  void seek(std::size_t position) { position_ = position; }

  template <class T>
  using Result = std::expected<T, ReadError>;
  using Loc = std::source_location;

  Result<std::uint8_t> read_u8(std::string_view field = {}, std::string_view record = {},
                               Loc loc = Loc::current()) {
    return read_scalar<std::uint8_t>(field, record, loc);
  }
  Result<std::uint16_t> read_u16(std::string_view field = {}, std::string_view record = {},
                                 Loc loc = Loc::current()) {
    return read_scalar<std::uint16_t>(field, record, loc);
  }
  Result<std::uint32_t> read_u32(std::string_view field = {}, std::string_view record = {},
                                 Loc loc = Loc::current()) {
    return read_scalar<std::uint32_t>(field, record, loc);
  }
  Result<std::uint64_t> read_u64(std::string_view field = {}, std::string_view record = {},
                                 Loc loc = Loc::current()) {
    return read_scalar<std::uint64_t>(field, record, loc);
  }
  Result<std::int32_t> read_i32(std::string_view field = {}, std::string_view record = {},
                                Loc loc = Loc::current()) {
    return read_scalar<std::int32_t>(field, record, loc);
  }
  Result<std::int64_t> read_i64(std::string_view field = {}, std::string_view record = {},
                                Loc loc = Loc::current()) {
    return read_scalar<std::int64_t>(field, record, loc);
  }
  Result<float> read_f32(std::string_view field = {}, std::string_view record = {},
                         Loc loc = Loc::current()) {
    return read_scalar<float>(field, record, loc);
  }
  Result<double> read_f64(std::string_view field = {}, std::string_view record = {},
                          Loc loc = Loc::current()) {
    return read_scalar<double>(field, record, loc);
  }
  // A view of the next n bytes, which stay owned by the underlying buffer.
  Result<std::span<const std::byte>> read_bytes(std::size_t n, std::string_view field = {},
                                                std::string_view record = {},
                                                Loc loc = Loc::current()) {
    if (remaining() < n) return std::unexpected(fail(field, record, loc));
    auto out = data_.subspan(position_, n);
    position_ += n;
    return out;
  }
  // Whether n elements of the given size fit in the remaining bytes, without
  // overflow. Decoders check this before reserving room for a stored count.
  bool can_hold(std::uint64_t count, std::size_t element_size) const {
    return element_size == 0 || count <= remaining() / element_size;
  }

 private:
  template <class T>
  Result<T> read_scalar(std::string_view field, std::string_view record, Loc loc) {
    static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
    if (remaining() < sizeof(T)) return std::unexpected(fail(field, record, loc));
    T value;
    std::memcpy(&value, data_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return value;
  }

  static ReadError fail(std::string_view field, std::string_view record, Loc loc) {
    auto error = ReadError::end_of_data();
    if (!field.empty()) error.add_field(field, record, loc);
    return error;
  }

  std::span<const std::byte> data_;
  std::size_t position_;
};

// Adds the field context to a nested record's failure on its way out.
template <class T>
std::expected<T, ReadError> in_field(std::expected<T, ReadError> result, std::string_view field,
                                     std::string_view record,
                                     std::source_location loc = std::source_location::current()) {
  if (!result) result.error().add_field(field, record, loc);
  return result;
}

// Views a byte string as the bytes the readers take.
inline std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

}  // namespace vandrel::dat
