/*
 * Supplies model services that download over WinHTTP, with a new client for each call.
 */
#include "app/commands/model_commands.h"
#include "engine/http_winhttp.h"

namespace quelvorant::commands {

ModelServices system_model_services() {
    return ModelServices{.fetch = fetch_over(std::shared_ptr<engine::HttpClient>(engine::make_winhttp_client()))};
}

}  // namespace quelvorant::commands
