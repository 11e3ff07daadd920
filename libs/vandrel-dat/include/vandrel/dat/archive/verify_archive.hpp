#pragma once
// The whole check of an archive of either kind, one problem at a time.
//
// A DAT file is walked from its header (verify_dat): damage that keeps it
// from opening as an archive is reported as problems, and its compressed
// entries are expanded on worker threads from windows of the file. A VRA
// archive must open (the reader checks its header and namespace metadata);
// then every index entry is checked (check_vra_index) and every stored zstd
// frame is expanded.
//
//   auto summary = vandrel::dat::verify_archive("portal.dat", {},
//       {.problem = [](std::string_view where, std::string_view what) { ... }});
//   if (summary && summary->problems == 0) { ... }

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vandrel/dat/archive/progress.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::dat {

struct VerifyOptions {
  // A VRA archive's namespace to check alone; a DAT file ignores it.
  std::optional<std::string> namespace_label;
  unsigned threads = 0;  // 0: the online CPUs
};

// A problem found: where it lies ("header", "directory node 0x{:08X}", an
// entry's key) and what it is.
using ProblemCallback = std::function<void(std::string_view where, std::string_view what)>;

struct VerifyCallbacks {
  ProgressCallback progress;
  ProblemCallback problem;
};

struct VerifySummary {
  std::uint64_t entries = 0;   // entries checked
  std::uint64_t problems = 0;  // problems handed to the callback
};

// Problems are handed out in a fixed order: a DAT file's header and
// directory problems, then entry by entry (by ascending id: chain, then
// content), then its free list's; a VRA archive's entry by entry in index
// order (index checks, then content). Fails only when the archive cannot be
// checked at all: no file qualifies (Archive::locate), a DAT file's header
// cannot be read, a VRA archive does not open or list, the namespace label
// is not one (InvalidNamespace) or is not in the archive (NamespaceNotFound).
[[nodiscard]] DatResult<VerifySummary> verify_archive(const std::filesystem::path& path,
                                                      const VerifyOptions& options = {},
                                                      const VerifyCallbacks& callbacks = {});

}  // namespace vandrel::dat
