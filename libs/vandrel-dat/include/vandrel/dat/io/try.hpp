#pragma once
// Short propagation of std::expected errors:
//   VDR_TRY(auto value, expression);   // declares value or returns the error
//   VDR_TRY_VOID(expression);          // for std::expected<void, E>
// The error converts into the caller's error type (IoError and ReadError
// convert into DatError).
//
//   return vandrel::dat::out_of_memory_as_error([&]() -> DatResult<T> { ... });
// runs the body and gives a failed allocation in it (std::bad_alloc) back as
// DatError::out_of_memory(): no exception leaves the library.

#include <expected>
#include <new>
#include <utility>

#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

template <class Body>
auto out_of_memory_as_error(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(DatError::out_of_memory());
  }
}

}  // namespace vandrel::dat

#define VDR_CONCAT_INNER(a, b) a##b
#define VDR_CONCAT(a, b) VDR_CONCAT_INNER(a, b)

#define VDR_TRY_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                         \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)

#define VDR_TRY(decl, expr) VDR_TRY_IMPL(VDR_CONCAT(vdr_try_, __LINE__), decl, expr)

#define VDR_TRY_VOID(expr)                                                      \
  do {                                                                          \
    auto vdr_try_void = (expr);                                                 \
    if (!vdr_try_void) return std::unexpected(std::move(vdr_try_void).error()); \
  } while (false)
