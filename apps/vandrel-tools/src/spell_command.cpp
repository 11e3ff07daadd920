/*
 * run_spell_export answers every spell-export request with the not_available result.
 */
#include "vandrel/tools/commands.hpp"

namespace vandrel::tools {

CommandResult run_spell_export(const SpellExport&) { return not_available("spell-export"); }

}  // namespace vandrel::tools
