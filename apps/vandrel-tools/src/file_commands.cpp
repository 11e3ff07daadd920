/*
 * Defines the export and extract commands so that each only reports that it is not available.
 */
#include "vandrel/tools/commands.hpp"

namespace vandrel::tools {

CommandResult run_export(const Export&) { return not_available("export"); }
CommandResult run_extract(const Extract&) { return not_available("extract"); }

}  // namespace vandrel::tools
