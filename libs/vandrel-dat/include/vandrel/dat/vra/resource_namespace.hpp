#pragma once
// ResourceNamespace: the label of a dataset inside a VRA archive ("eor/portal",
// "eor/cell"), held in its stored 32-byte form: the UTF-8 label, then zero
// bytes. The stored form is unique per label, so equality and ordering are
// those of the 32 bytes (a label sorts before any longer label it prefixes).

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

// The labels of the two retail datasets.
inline constexpr std::string_view kPortalNamespace = "eor/portal";
inline constexpr std::string_view kCellNamespace = "eor/cell";

class ResourceNamespace {
 public:
  static constexpr std::size_t kSize = 32;
  using Bytes = std::array<std::uint8_t, kSize>;

  // From label text: non-empty, at most 32 bytes, no NUL byte.
  static DatResult<ResourceNamespace> make(std::string_view label);
  // From a stored field: zero-padded after the label, non-empty, valid UTF-8.
  static DatResult<ResourceNamespace> from_bytes(std::span<const std::byte, kSize> bytes);

  // The label: the bytes up to the first zero byte, or all 32.
  std::string_view as_str() const;
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const ResourceNamespace&, const ResourceNamespace&) = default;
  friend std::strong_ordering operator<=>(const ResourceNamespace&,
                                          const ResourceNamespace&) = default;

 private:
  explicit ResourceNamespace(const Bytes& bytes) : bytes_(bytes) {}
  Bytes bytes_;
};

}  // namespace vandrel::dat
