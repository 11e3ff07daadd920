#include "vandrel/tools/commands.hpp"

namespace vandrel::tools {

CommandResult run_meta(const Meta&) { return not_available("meta"); }
CommandResult run_list(const List&) { return not_available("list"); }
CommandResult run_info(const Info&) { return not_available("info"); }

}  // namespace vandrel::tools
