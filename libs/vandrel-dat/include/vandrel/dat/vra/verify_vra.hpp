#pragma once
// The checks of a VRA archive that need no content, and the whole check of
// an opened VRA archive (its index checks, then every stored zstd frame
// expanded).
//
// Each index entry in the range checked is tested, in this order, for: a
// namespace field that is not a valid label ("the namespace field is not a
// valid label") or lies in another namespace's span ("lies in the span of
// namespace {label}"); its place after the entry before it ("occurs twice in
// the index", "is out of index order (after {key})"); flag bits beyond
// compressed and pruned ("unknown flag bits 0x{:02X}"); stored bytes outside
// the data region ("data at {}..{} lies outside the data region {}..{}"); an
// uncompressed entry whose stored size is not its size ("stored size {}
// differs from size {} of an uncompressed entry"). Then entries whose data
// overlap an entry's placed before them ("data overlaps that of {key}").

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/archive/entry_walk.hpp"
#include "vandrel/dat/archive/verify_archive.hpp"

namespace vandrel::dat {

// (entry index, problem) pairs, by entry index.
using EntryProblems = std::vector<std::pair<std::size_t, std::string>>;

// Problems found for entries, in entry order, handed out entry by entry.
class ProblemQueue {
 public:
  explicit ProblemQueue(const EntryProblems& problems) : problems_(problems) {}
  template <class Take>
  void take(std::size_t i, Take&& take) {
    for (; next_ < problems_.size() && problems_[next_].first == i; ++next_) {
      take(problems_[next_].second);
    }
  }

 private:
  const EntryProblems& problems_;
  std::size_t next_ = 0;
};

struct VraIndexCheck {
  // By entry index; an entry's problems in the order above.
  EntryProblems problems;
  // Per entry of the list: whether its stored frame is to be expanded
  // (compressed, with a valid label and data inside the data region).
  std::vector<bool> expandable;
};

// Checks entries [begin, end) of the reader's listed index.
[[nodiscard]] VraIndexCheck check_vra_index(const VraReader& reader, const EntryList& list,
                                            std::size_t begin, std::size_t end);

// The whole check of an opened VRA archive, as verify_archive makes it.
[[nodiscard]] DatResult<VerifySummary> verify_vra(const Archive& archive,
                                                  const VerifyOptions& options = {},
                                                  const VerifyCallbacks& callbacks = {});

}  // namespace vandrel::dat
