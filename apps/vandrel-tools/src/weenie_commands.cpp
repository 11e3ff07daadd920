/*
 * Both weenie commands, weenie and weenie-find, answer with the not_available result.
 */
#include "vandrel/tools/commands.hpp"

namespace vandrel::tools {

CommandResult run_weenie(const Weenie&) { return not_available("weenie"); }
CommandResult run_weenie_find(const WeenieFind&) { return not_available("weenie-find"); }

}  // namespace vandrel::tools
