/*
 * Supplies model services whose fetch is built without an HTTP client.
 */
#include "app/commands/model_commands.h"

namespace quelvorant::commands {

ModelServices system_model_services() { return ModelServices{.fetch = fetch_over(nullptr)}; }

}  // namespace quelvorant::commands
