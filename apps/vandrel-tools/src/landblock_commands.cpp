/*
 * Both landblock commands return the not_available result under their command name.
 */
#include "vandrel/tools/commands.hpp"

namespace vandrel::tools {

CommandResult run_landblock(const Landblock&) { return not_available("landblock"); }
CommandResult run_landblock_objects_batch(const LandblockObjectsBatch&) { return not_available("landblock-objects-batch"); }

}  // namespace vandrel::tools
