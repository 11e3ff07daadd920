/*
 * Validates namespace labels held in a zero-padded field of kSize bytes. make accepts a non-empty
 * label of at most kSize bytes with no NUL, and copies it in with the rest left zero. from_bytes
 * rejects stored fields that have data after the first zero, are empty, or are not valid UTF-8.
 * as_str reads the label back up to the first zero.
 */
#include "vandrel/dat/vra/resource_namespace.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vandrel/dat/records/text_encoding.hpp"

namespace vandrel::dat {

DatResult<ResourceNamespace> ResourceNamespace::make(std::string_view label) {
  if (label.empty()) return std::unexpected(DatError::invalid_namespace("namespace label cannot be empty"));
  // A label of exactly kSize bytes is allowed; it has no terminator, and as_str then reads the
  // whole array.
  if (label.size() > kSize) {
    return std::unexpected(DatError::invalid_namespace(
        fmt::format("namespace label '{}' exceeds {} bytes", label, kSize)));
  }
  // An embedded NUL would cut the label short when as_str reads it back.
  if (label.find('\0') != std::string_view::npos) {
    return std::unexpected(DatError::invalid_namespace(
        fmt::format("namespace label '{}' contains a NUL byte", label)));
  }
  Bytes bytes{};
  std::memcpy(bytes.data(), label.data(), label.size());
  return ResourceNamespace(bytes);
}

DatResult<ResourceNamespace> ResourceNamespace::from_bytes(std::span<const std::byte, kSize> stored) {
  Bytes bytes;
  std::memcpy(bytes.data(), stored.data(), kSize);
  // end is the first zero byte, or bytes.end() when the field is full.
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  // Trailing data after the terminator is checked first, so a field that
  // starts with a zero but holds bytes further on is reported as such.
  if (std::any_of(end, bytes.end(), [](std::uint8_t b) { return b != 0; })) {
    return std::unexpected(DatError::invalid_namespace(
        "namespace bytes must be zero-padded without embedded trailing data"));
  }
  const auto length = static_cast<std::size_t>(end - bytes.begin());
  if (length == 0) return std::unexpected(DatError::invalid_namespace("namespace label cannot be empty"));
  // Only the bytes before the terminator are checked for UTF-8.
  if (auto error = check_utf8(stored.first(length))) {
    return std::unexpected(
        DatError::invalid_namespace("namespace bytes are not valid UTF-8: " + error->text()));
  }
  return ResourceNamespace(bytes);
}

std::string_view ResourceNamespace::as_str() const {
  const auto end = std::find(bytes_.begin(), bytes_.end(), 0);
  return {reinterpret_cast<const char*>(bytes_.data()), static_cast<std::size_t>(end - bytes_.begin())};
}

}  // namespace vandrel::dat
