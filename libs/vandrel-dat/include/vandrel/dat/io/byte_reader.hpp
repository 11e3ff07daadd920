#pragma once
// ByteReader: the one cursor over an in-memory record. Every read is bounds
// checked and little-endian. A read past the end fails with the end-of-data
// error; when a field and a record name are given, the failure carries the
// context "While parsing field '<field>' in <record>" at the caller's location.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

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
  // The next count items of a trivially copyable T, copied out. Fails with
  // the end-of-data error, taking no memory, when count × sizeof(T) overflows
  // or exceeds the remaining bytes.
  template <class T>
  Result<std::vector<T>> read_array(std::uint64_t count, std::string_view field = {},
                                    std::string_view record = {}, Loc loc = Loc::current()) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!can_hold(count, sizeof(T))) return std::unexpected(fail(field, record, loc));
    const auto n = static_cast<std::size_t>(count);
    std::vector<T> out(n);
    if (n != 0) std::memcpy(out.data(), data_.data() + position_, n * sizeof(T));
    position_ += n * sizeof(T);
    return out;
  }
  // Fills the given items from the next bytes, as read_array does.
  template <class T, std::size_t N>
  Result<std::array<T, N>> read_fixed(std::string_view field = {}, std::string_view record = {},
                                      Loc loc = Loc::current()) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (remaining() < sizeof(T) * N) return std::unexpected(fail(field, record, loc));
    std::array<T, N> out;
    std::memcpy(out.data(), data_.data() + position_, sizeof(T) * N);
    position_ += sizeof(T) * N;
    return out;
  }
  // Moves the cursor n bytes on without reading them; it may end up past the
  // end, and the next read then fails.
  void skip(std::size_t n) {
    position_ = n > std::numeric_limits<std::size_t>::max() - position_
                    ? std::numeric_limits<std::size_t>::max()
                    : position_ + n;
  }
  // Skips to the next multiple of the boundary, counted from the start of the
  // data. Like skip, it may end past the end; it fails only when the aligned
  // position does not fit in a size_t.
  Result<void> align(std::size_t boundary, std::string_view field = {},
                     std::string_view record = {}, Loc loc = Loc::current()) {
    const std::size_t pad = (boundary - position_ % boundary) % boundary;
    if (position_ > std::numeric_limits<std::size_t>::max() - pad) {
      auto error = ReadError::message("invalid seek to a negative or overflowing position");
      if (!field.empty()) error.add_field(field, record, loc);
      return std::unexpected(std::move(error));
    }
    position_ += pad;
    return {};
  }
  // Whether count items of the given size fit in the remaining bytes, without
  // overflow.
  bool can_hold(std::uint64_t count, std::size_t item_size) const {
    return item_size == 0 || count <= remaining() / item_size;
  }
  // How many items to reserve room for, given a stored count and the fewest
  // bytes one item takes: never more than the remaining bytes could hold.
  std::size_t reservation(std::uint64_t count, std::size_t min_item_size) const {
    const std::uint64_t backed = remaining() / (min_item_size == 0 ? 1 : min_item_size);
    return static_cast<std::size_t>(count < backed ? count : backed);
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
