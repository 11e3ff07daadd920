#pragma once
// Short propagation into the front end's Report results:
//   REPORT_TRY(auto value, expression);          // declares value or returns the error
//   REPORT_TRY_VOID(expression);                 // for std::expected<void, E>
//   REPORT_TRY_VOID_CONTEXT(expression, text);   // the error wrapped under a message
// E is Report, DatError or IoError; the latter two become a Report.

#include <expected>
#include <utility>

#include "vandrel/dat/io/try.hpp"
#include "support/report.hpp"

#define REPORT_TRY_IMPL(tmp, decl, expr)                                 \
  auto tmp = (expr);                                                     \
  if (!tmp) return std::unexpected(::vandrel::tools::Report(std::move(tmp).error())); \
  decl = std::move(*tmp)

#define REPORT_TRY(decl, expr) REPORT_TRY_IMPL(VDR_CONCAT(report_try_, __LINE__), decl, expr)

#define REPORT_TRY_VOID(expr)                                                    \
  do {                                                                           \
    auto report_try_void = (expr);                                               \
    if (!report_try_void) {                                                      \
      return std::unexpected(::vandrel::tools::Report(std::move(report_try_void).error())); \
    }                                                                            \
  } while (false)

#define REPORT_TRY_VOID_CONTEXT(expr, text)                                      \
  do {                                                                           \
    auto report_try_void = (expr);                                               \
    if (!report_try_void) {                                                      \
      return std::unexpected(                                                    \
          ::vandrel::tools::Report(std::move(report_try_void).error()).context(text)); \
    }                                                                            \
  } while (false)
