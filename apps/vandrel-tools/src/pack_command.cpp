/*
 * The vra-pack command returns the not_available result under its command name.
 */
#include "vandrel/tools/commands.hpp"

namespace vandrel::tools {

CommandResult run_vra_pack(const VraPack&) { return not_available("vra-pack"); }

}  // namespace vandrel::tools
