/*
 * Answers the page's status request by building the status from the shared state at each call.
 */
#include "app/lib/program_commands.h"

namespace quelvorant::app {

AppStatus ProgramCommands::app_status() { return build_app_status(*state_); }

}  // namespace quelvorant::app
