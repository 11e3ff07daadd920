#pragma once
// diff --records: the decoded records of two open archives compared
// (dat::diff_records), and diff's own line for an entry.

#include "commands/commands.hpp"
#include "vandrel/dat/archive/diff.hpp"

namespace vandrel::tools {

// diff's lines for one entry that differs.
void print_difference(const dat::Difference& d);

CommandResult run_record_diff(const Diff& args, const dat::Archive& a, const dat::Archive& b);

}  // namespace vandrel::tools
