#pragma once
// Short propagation of std::expected errors:
//   VDR_TRY(auto value, expression);   // declares value or returns the error
//   VDR_TRY_VOID(expression);          // for std::expected<void, E>
// The error converts into the caller's error type (IoError and ReadError
// convert into DatError).

#include <expected>
#include <utility>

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
